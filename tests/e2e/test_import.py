"""The Evernote and Google Keep importers in the real program's web view (WebKitGTK).

WebKit's XML parser differs from Chromium's where it matters here: it keeps the content before
an error and puts the parsererror element inside it, and it expands internal entities without
limit (so any document type with an internal subset is refused before it is parsed). The importers are not in the program's start-up script (the settings dialog loads them on
first use), so the test bundles the importers' browser test page into one script and runs it in
the program's page through WebDriver, against the page's real IndexedDB. No notes service is
needed: the importers only write the local store.
"""

import base64
import hashlib
import io
import json
import re
import subprocess
import xml.etree.ElementTree as ET
import zipfile

import pytest

from conftest import REPO, wait_for
from support_app import wait_page_ready

CORPUS = REPO / "tests" / "fixtures" / "import"
ENEX = ["mac-7.enex", "windows-6.enex", "web-10.enex"]

RUN = """
const [kind, specs, target, done] = arguments
window.importer.run(kind, specs, target).then(done, error => done({ thrown: String(error) }))
"""


@pytest.fixture(scope="module")
def bundle(tmp_path_factory):
    out = tmp_path_factory.mktemp("import-page")
    path = subprocess.run(["node", REPO / "tests" / "e2e" / "import_page.mjs", out], cwd=REPO,
                          check=True, capture_output=True, text=True, timeout=300).stdout.strip()
    with open(path, encoding="utf-8") as script:
        return script.read()


@pytest.fixture
def page(webdriver, bundle):
    session = webdriver()
    wait_page_ready(session)
    session._call("POST", "/timeouts", {"script": 300000})
    session.execute(bundle + "\nreturn true;")
    wait_for(lambda: session.execute("return window.pageReady === true;"), "the import page")
    session.execute_async("window.importer.openStore().then(() => arguments[0](true))")
    return session


def spec(name, data=None):
    data = data if data is not None else (CORPUS / name).read_bytes()
    return {"name": name, "base64": base64.b64encode(data).decode()}


def run(page, kind, specs, target=None):
    outcome = page.execute_async(RUN, kind, specs, target)
    assert "thrown" not in outcome, outcome
    return outcome


def resources(name):
    """[title, [md5 of each resource's bytes]] of each note, read with Python's own parsers."""
    notes = []
    for note in ET.parse(CORPUS / name).getroot().iter("note"):
        hashes = []
        for resource in note.iter("resource"):
            data = "".join((resource.findtext("data") or "").split())
            if not data:
                continue
            try:
                hashes.append(hashlib.md5(base64.b64decode(data, validate=True)).hexdigest())
            except ValueError:
                pass
        notes.append([" ".join((note.findtext("title") or "").split()), hashes])
    return notes


def test_evernote_corpus_as_in_chromium(page):
    outcome = run(page, "enex", [spec(name) for name in ENEX + ["empty.enex"]], "per-file")
    assert outcome["result"]["imported"] == 19
    assert outcome["result"]["files"] == 5
    assert outcome["result"]["skipped"] == [
        "Bank details: encrypted text left out",
        ": encrypted text left out",
        "Damaged attachment: a damaged file",
        "Hostile: 1 picture in the page couldn't come over",
        "Hostile: 1 link to a javascript: address was kept as text",
    ]
    assert outcome["notebooks"] == ["mac-7", "windows-6", "web-10", "empty"]
    notes = outcome["notes"]
    tasks = {note["title"]: note["tasks"] for note in notes if note["tasks"]}
    assert tasks == {
        "Groceries & errands": [[True, "Bread"], [False, "Butter"], [False, "Jam (strawberry)"]],
        "Milk and eggs": [[True, "Milk"], [False, "Eggs"]],
        "Two marks in one line": [[True, "Call Ann and Bob"]],
        "Weekly plan": [[True, "Milk"], [False, "Eggs"], [True, "Flour"]],
    }
    # Every stored file has the bytes of its resource, in the order of the resources.
    expected = [hashes for name in ENEX for _, hashes in resources(name)]
    assert [sorted(f["stored"]["md5"] for f in note["files"]) for note in notes] == [sorted(h) for h in expected]
    assert all(note["unseen"] == [] for note in notes)
    # No visible text of the source is lost.
    sources = []
    for name in ENEX:
        sources += page.execute("return window.importer.enexTexts(arguments[0]);",
                                (CORPUS / name).read_text(encoding="utf-8"))
    assert len(sources) == len(notes)
    for source, note in zip(sources, notes):
        assert "".join(note["text"].split()).startswith(source), note["title"]
    hostile = next(note for note in notes if note["title"] == "Hostile")
    for word in ("script", "onclick", "onerror", "javascript", "alert", "<img"):
        assert word not in hostile["html"].lower()
    assert [note["created"] for note in notes[:2]] == ["2024-01-02T08:30:00.000Z", "2024-01-04T07:00:00.000Z"]
    assert notes[4]["reminder"] == {"at": "2099-12-31T09:00:00.000Z", "repeat": "none"}


SUBSET = "refused: its document type declares things of its own (an internal subset), which no Evernote export does"

# Entities that would make a title of 21 million characters, behind what once ended the scan of
# the internal subset early: a processing instruction holding "]>", and a lone quote.
BOMB = ('<!ENTITY a "' + "a" * 20 + '">' + "".join(
    f'<!ENTITY {b} "{("&" + a + ";") * 10}">' for a, b in zip("abcdef", "bcdefg")) + "]>")
WALKAROUNDS = {
    "pi.enex": '<?xml version="1.0"?>\n<!DOCTYPE en-export [<?x ]> ?>' + BOMB,
    "quote.enex": "<?xml version=\"1.0\"?>\n<!DOCTYPE en-export [<?x ' ?>" + BOMB,
}
for text in WALKAROUNDS:
    WALKAROUNDS[text] += ('\n<en-export application="Evernote"><note><title>&g;</title>'
                          '<content><![CDATA[<en-note><div>x</div></en-note>]]></content></note></en-export>\n')


@pytest.mark.parametrize("name, reason", [
    ("entities.enex", SUBSET),
    ("pi.enex", SUBSET),
    ("quote.enex", SUBSET),
    ("other.xml", "not an Evernote export"),
    ("plain-text.enex", "not an Evernote export"),
])
def test_a_file_that_is_not_an_export_gives_its_reason_and_no_notes(page, name, reason):
    # WebKit's parser expands internal entities without limit: the subset is refused unread.
    data = WALKAROUNDS[name].encode() if name in WALKAROUNDS else None
    outcome = run(page, "enex", [spec(name, data)], "per-file")
    assert outcome["result"] == {"imported": 0, "skipped": [f"{name}: {reason}"], "files": 0}
    assert outcome["notes"] == [] and outcome["notebooks"] == []


def test_a_real_export_with_a_bare_ampersand_names_the_parsers_reason(page):
    outcome = run(page, "enex", [spec("not-well-formed.enex")], "per-file")
    [reason] = outcome["result"]["skipped"]
    assert re.fullmatch(r"not-well-formed\.enex: not well-formed XML: error on line 5 at column \d+: \S.*", reason), reason
    assert outcome["result"]["imported"] == 0 and outcome["notes"] == []


def test_evernote_10_tasks_checklists_highlights_and_code(page):
    outcome = run(page, "enex", [spec("tasks-10.enex")])
    notes = {note["title"]: note for note in outcome["notes"]}
    assert notes["Trip tasks"]["tasks"] == [[False, "Pack bags"], [True, "Book flights"], [False, "Renew passport"],
                                            [False, "Call the bank"], [False, "Water the plants"]]
    assert notes["Trip tasks"]["blocks"] == ["paragraph", "taskList", "paragraph"]
    assert "Content not supported" not in notes["Trip tasks"]["text"]
    assert len(outcome["result"]["skipped"]) == 3
    assert notes["Numbered checklist"]["tasks"] == [[True, "Unplug"], [False, "Open the case"], [True, "Dust"]]
    assert notes["To-dos in a list"]["blocks"] == ["taskList", "orderedList", "taskList", "orderedList", "taskList"]
    html = notes["Highlights and code"]["html"]
    assert "Some <mark>marked words</mark> here." in html
    assert '<pre><code class="language-js">function  f (a) {\n  if (a &lt; 2) return a\n\n}</code></pre>' in html


def test_web_clips_contents_indented_lists_and_nested_checklists(page):
    # WebKit's HTML parser reads a self-closing element as left open, as Chromium's does, and
    # moves the text after it in its own way.
    outcome = run(page, "enex", [spec("clips-10.enex")])
    assert outcome["result"] == {"imported": 4, "files": 0, "skipped": [
        "Web clip: 4 pictures in the page couldn't come over",
        "Web clip: the link around 1 picture couldn't come over",
        "Contents: 2 links to other notes were kept as text",
        "Contents: 2 links to file: and onenote: addresses were kept as text",
    ]}
    notes = {note["title"]: note for note in outcome["notes"]}
    clip = notes["Web clip"]
    assert clip["text"] == ("Plain words linked\nBy Ann Writer\n, filed today.\nRead on after the script.\nChart one\n"
                            "A remote photo\n\nShare 42 comments and a highlight.")
    assert re.findall(r"<a [^>]*>[^<]*</a>", clip["html"]) == [
        '<a target="_blank" rel="noopener noreferrer nofollow" href="http://b.example/">linked</a>']
    assert re.findall(r"<mark>[^<]*</mark>", clip["html"]) == ["<mark>highlight</mark>"]
    assert "<strong>" not in clip["html"]
    assert notes["Contents"]["text"] == "Chapter one\nChapter two\nIn OneNote and a file\nThe web"
    assert notes["Indented lists"]["html"] == (
        "<ol><li><p>One</p><ol><li><p>One.one</p></li><li><p>One.two</p></li></ol></li><li><p>Two</p></li>"
        "<li><p>Three</p></li></ol><ul><li><p></p><ul><li><p>Indented first</p></li></ul></li><li><p>Then level</p></li></ul>")
    checklist = notes["Nested checklist"]
    assert checklist["blocks"] == ["taskList"]
    assert checklist["tasks"] == [[True, "Pack"], [False, "Socks"], [True, "Shirts"], [False, "Leave"]]
    assert re.sub(r"<label>.*?</label>", "", checklist["html"]).count('<ul data-type="taskList">') == 2


def test_a_start_tag_of_more_attributes_than_any_export_is_refused_unparsed(page):
    # WebKit's XML parser checks each attribute against all before it: 300,000 froze it for 50 s.
    crowded = ('<?xml version="1.0"?><en-export' + "".join(f' a{i}="x"' for i in range(300_000)) +
               '><note><title>A</title></note></en-export>')
    outcome = run(page, "enex", [spec("crowded.enex", crowded.encode())])
    assert outcome["result"] == {"imported": 0, "files": 0, "skipped": [
        "crowded.enex: refused: one of its tags carries more than 100 attributes, which no Evernote export does"]}


def test_a_keep_note_of_a_million_lines_is_refused_before_it_is_built(page):
    # A zip of a few kilobytes that froze the program for a minute and then synced a 20 MB note.
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("Takeout/Keep/Feeds.json", json.dumps({"title": "Feeds", "textContent": "\n" * 1_000_000}))
        archive.writestr("Takeout/Keep/Fine.json", json.dumps({"title": "Fine", "textContent": "ok"}))
    outcome = run(page, "keep", [spec("feeds.zip", data.getvalue())])
    bound = page.execute("return window.importer.limits.MAX_BODY_BLOCKS;")
    assert outcome["result"] == {"imported": 1, "files": 0, "skipped": [
        f"Feeds: too many lines and blocks to open (1000001; a note can hold up to {bound})"]}
    assert [note["title"] for note in outcome["notes"]] == ["Fine"]


def test_an_evernote_note_nested_past_the_bound_is_refused_and_one_within_it_keeps_every_line(page):
    def note(title, body):
        return f"<note><title>{title}</title><content><![CDATA[<en-note>{body}</en-note>]]></content></note>"

    def checklist(levels):
        return ('<ul style="--en-todo:true"><li style="--en-checked:true"><div>level</div>' * levels
                + "</li></ul>" * levels)
    enex = ('<?xml version="1.0" encoding="UTF-8"?><en-export>'
            + note("Checklist", checklist(255)) + note("Divs", "<div>" * 100_000 + "deep" + "</div>" * 100_000)
            + note("Checklist that fits", checklist(100)) + "</en-export>")
    outcome = run(page, "enex", [spec("deep.enex", enex.encode())])
    reason = "nested too deeply to open (a note can nest up to 256 levels)"
    assert outcome["result"] == {"imported": 1, "files": 0, "skipped": [f"Checklist: {reason}", f"Divs: {reason}"]}
    assert [task for note in outcome["notes"] for task in note["tasks"]] == [[True, "level"]] * 100


ROUND_TRIP = """
const [html, done] = arguments
Promise.all([
  window.importer.makeNote({ title: 'Nested body', html }),
  window.importer.makeNote({ title: 'Indented items', items: [
    { text: 'top', checked: true, indent: 0 }, { text: 'under', checked: false, indent: 1 }, { text: 'last', checked: false, indent: 0 }] })
]).then(ids => window.importer.roundTrip(ids)).then(done, error => done({ thrown: String(error) }))
"""


def test_an_exported_evernote_file_imported_again_keeps_nested_checklists_nested(page):
    nested = ('<ul data-type="taskList"><li data-type="taskItem" data-checked="true"><p>one</p><ul data-type="taskList">'
              '<li data-type="taskItem" data-checked="false"><p>two</p></li>'
              '<li data-type="taskItem" data-checked="true"><p></p><ul data-type="taskList">'
              '<li data-type="taskItem" data-checked="false"><p>three</p></li></ul></li></ul></li>'
              '<li data-type="taskItem" data-checked="false"><p>four</p></li></ul>')
    outcome = page.execute_async(ROUND_TRIP, nested)
    assert "thrown" not in outcome, outcome

    def shown(html):
        html = re.sub(r"<label>.*?</label>", "", html)
        return re.sub(r' data-checked="(\w+)" data-type="taskItem"', r" \1", html)
    body, items = outcome["notes"]
    assert shown(body["html"]) == (
        '<ul data-type="taskList"><li true><div><p>one</p><ul data-type="taskList"><li false><div><p>two</p></div></li>'
        '<li true><div><p></p><ul data-type="taskList"><li false><div><p>three</p></div></li></ul></div></li></ul></div></li>'
        '<li false><div><p>four</p></div></li></ul>')
    assert shown(items["html"]) == (
        '<ul data-type="taskList"><li true><div><p>top</p><ul data-type="taskList"><li false><div><p>under</p></div></li></ul>'
        '</div></li><li false><div><p>last</p></div></li></ul>')


def test_a_large_resource_comes_over_byte_for_byte(page):
    data = bytes((i * 7919 + (i >> 11)) & 0xFF for i in range(400 * 1024))
    digest = hashlib.md5(data).hexdigest()
    encoded = base64.encodebytes(data).decode()
    enex = (f'<?xml version="1.0" encoding="UTF-8"?><en-export><note><title>Recording</title>'
            f'<content><![CDATA[<en-note><en-media hash="{digest}"/></en-note>]]></content>'
            f'<resource><data encoding="base64">{encoded}</data><mime>audio/mpeg</mime></resource>'
            f'</note></en-export>')
    outcome = run(page, "enex", [spec("talk.enex", enex.encode())])
    assert outcome["result"] == {"imported": 1, "skipped": [], "files": 1}
    assert outcome["notes"][0]["files"] == [{"name": "file.mpeg", "mime": "audio/mpeg", "size": len(data), "stored": {
        "name": "file.mpeg", "mime": "audio/mpeg", "size": len(data), "md5": digest}}]


def test_a_takeout_zip(page):
    outcome = run(page, "keep", [spec("takeout.zip")])
    assert outcome["result"] == {"imported": 6, "files": 2, "skipped": [
        "Broken.json: not a Keep note", "Missing file: a file (gone.png) wasn't in the zip"]}
    rows = [[n["title"], n["kind"], n["colour"], n["tags"], n["pinned"], n["archived"], n["binned"]]
            for n in outcome["notes"]]
    assert rows == [
        ["Shopping list", "list", "darkblue", ["Home"], True, False, False],
        ["Trip ideas", "note", "teal", ["Travel", "Work"], False, True, False],
        ["Old note", "note", "default", [], False, False, True],
        ["No times", "note", "default", [], False, False, False],
        ["Missing file", "list", "grey", [], False, False, False],
        ["Empty list", "note", "red", [], False, False, False],
    ]
    assert outcome["notes"][0]["edited"] == "2023-11-14T22:13:20.123Z"
    latin = run(page, "keep", [spec("keep-folder-latin.zip")])
    assert [f["name"] for f in latin["notes"][0]["files"]] == ["menü.png"]


ENML_TEXT = """
const [content, done] = arguments
window.importer.enml('<en-note>' + content + '</en-note>').then(made => {
  const text = []
  const walk = node => { if (node.text) text.push(node.text); for (const child of node.content || []) walk(child) }
  walk(made.body)
  done({ text: text.join('|'), blocks: made.body.content.map(block => block.type), ran: window.ran || null })
}, error => done({ thrown: String(error) }))
"""


@pytest.mark.parametrize("content, text, blocks", [
    # Nothing of a hostile body runs in WebKit's parser documents either.
    ('<img src="x" onerror="window.ran=1"><script>window.ran=2</script><svg><script>window.ran=3</script></svg>'
     '<template><img src="x" onerror="window.ran=4"></template><iframe srcdoc="<script>parent.ran=5</script>"></iframe>'
     '<svg onload="window.ran=6"></svg><details open ontoggle="window.ran=7"></details><div>one</div>', "one", ["paragraph"]),
    ('<div style="display:none">secret<div style="--en-task-group:true; --en-id:g1;"></div>more</div><div>after</div>',
     "after", ["bulletList", "paragraph"]),
    ('<div>a<span style="visibility:hidden; width:0">gone<b style="visibility: visible">shown</b></span>b</div>',
     "a|shown|b", ["paragraph"]),
    ('<table><tr><td>one</td></tr><tr style="visibility:collapse"><td>gone</td></tr></table>', "one", ["table"]),
    ('<div>a<span style="DISPLAY : NONE !important">x</span><span style="display:/* c */none">y</span>'
     '<span style="display:none; display:inline">shown</span></div>', "ashown", ["paragraph"]),
    ("<pre>\r\n\r\nfirst\r\n\tsecond\u00a0x</pre>", "\nfirst\n\tsecond\u00a0x", ["codeBlock"]),
    ('<div><span>Hello</span>\n<span>world</span></div>', "Hello world", ["paragraph"]),
])
def test_a_hostile_or_hidden_body_reads_as_in_chromium(page, content, text, blocks):
    # The placeholder's list stays until the note's tasks take its place.
    assert page.execute_async(ENML_TEXT, content) == {"text": text, "blocks": blocks, "ran": None}
