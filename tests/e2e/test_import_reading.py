"""How imported Evernote notes read in the real program: the probes of reading-10.enex, chosen in
Settings › Import from Evernote, then opened one by one in the note editor and read from what
it shows. Words and lines stay apart, note links lead to the notes of the import, links in code
keep their address, hidden text stays hidden, double indents keep their depth and each task
group's tasks stand where Evernote shows them.
"""

from conftest import REPO, wait_for
from support_app import app_session, home_env  # noqa: F401
from test_editor import api, click, signed_in, stand_in, type_into  # noqa: F401
from test_settings import import_line, open_settings

PROBES = REPO / "tests" / "fixtures" / "import" / "reading-10.enex"

# What the editor shows of the open note's body: each top-level block with its tag, its lines
# (a line break shown as "\n") and, for lists, each item's first line with its depth in lists.
READ_BODY = """
const body = document.querySelector('.editor-panel .ProseMirror')
const lines = node => [...node.childNodes].map(child => child.nodeName === 'BR'
  ? (child.classList.contains('ProseMirror-trailingBreak') ? '' : '\\n')
  : child.nodeType === 1 ? lines(child) : child.textContent).join('')
const depth = item => { let n = 0; for (let at = item; at !== body; at = at.parentElement) if (at.nodeName === 'LI') n++; return n }
return {
  blocks: [...body.children].map(block => [block.nodeName.toLowerCase(), ['UL', 'OL'].includes(block.nodeName)
    ? [...block.querySelectorAll('li')].map(item => [depth(item), item.querySelector('p') ? lines(item.querySelector('p')) : null])
    : lines(block)]),
  links: [...body.querySelectorAll('a')].map(a => [a.textContent, a.getAttribute('href')]),
  code: [...body.querySelectorAll('code')].map(code => code.textContent),
  checked: [...body.querySelectorAll('li input[type="checkbox"]')].map(box => box.checked)
}
"""


def card_ids(session):
    return session.execute(
        "return Object.fromEntries([...document.querySelectorAll('article.card')]"
        ".map(card => [card.getAttribute('aria-label'), card.dataset.id]));")


def open_note(session, note_id, title):
    session.execute("location.hash = '#/note/' + arguments[0];", note_id)
    wait_for(lambda: session.execute(
        "const t = document.querySelector('.editor-panel .ed-title');"
        "return !!t && t.value === arguments[0] && !!document.querySelector('.editor-panel .ProseMirror');", title),
        f"the note {title!r} in the editor")
    read = session.execute(READ_BODY)
    # The editor ends a body that ends in a list or a table with an empty paragraph of its own.
    if read["blocks"][-1] == ["p", ""]:
        read["blocks"].pop()
    return read


def test_evernote_probes_read_in_the_editor_as_the_source_shows_them(app_session, stand_in):
    user = api("POST", "/test/users", {"email": "rea@example.com", "name": "Rea"})
    session = app_session()
    signed_in(session, user["token"])
    open_settings(session)
    # Into no notebook, so every note shows in the Notes view.
    session.execute("const s = [...document.querySelectorAll('dialog.settings select')].at(-1);"
                    "s.value = ''; s.dispatchEvent(new Event('change'));")
    type_into(session, 'dialog.settings input[type=file][accept=".enex"]', str(PROBES))
    line = wait_for(lambda: import_line(session) if (import_line(session) or [""])[0] in ("good", "bad") else None,
                    "the import's result")
    assert line == ["good", " Imported 8 notes and 0 files. They sync to your other devices when you're online."]
    assert session.execute("return [...document.querySelectorAll('.import-out li')].map(li => li.textContent);") == [
        "Links between notes: 1 link to another note was kept as text"]
    click(session, 'dialog.settings .dlg-head button[aria-label="Close"]')
    wait_for(lambda: not session.execute("return !!document.querySelector('dialog.settings[open]');"), "the settings to close")
    ids = wait_for(lambda: (lambda found: found if len(found) == 8 else None)(card_ids(session)), "the eight notes")

    def read(title):
        return open_note(session, ids[title], title)

    assert read("Words apart")["blocks"] == [["p", "Hello world"], ["p", "one two"]]
    assert read("Address")["blocks"] == [["p", "Street 18 186 42 TOWN"], ["p", "Street 18\n186 42\nTOWN"]]
    code = read("Code lines")
    assert code["blocks"] == [["pre", "// part\npublic:\n  int x;"], ["p", "After"]]

    links = read("Links between notes")
    assert links["links"] == [
        ["the greeting", f"#/note/{ids['Words apart']}"],
        ["Code lines", f"#/note/{ids['Code lines']}"],
        ["Address", f"#/note/{ids['Address']}"],
        ["the web", "https://example.org/"],
    ]
    assert links["blocks"][-1] == ["p", "Elsewhere and the web"]

    code_links = read("Code links")
    assert code_links["links"] == [["runtime.onConnect", "https://example.org/x"], ["fbaa3f5", "https://example.org/c"],
                                   ["log", "https://example.org/log"]]
    assert code_links["code"] == ["git ", " -1"]
    assert code_links["blocks"] == [["p", "Call runtime.onConnect at fbaa3f5, then git log -1."]]

    hidden = read("Hidden text")
    assert hidden["blocks"][0] == ["p", "Shown here."]
    assert "tooltip" not in str(hidden) and "gone" not in str(hidden) and "Hidden row" not in str(hidden)
    assert "Row one" in str(hidden)

    assert read("Double indents")["blocks"] == [
        ["ul", [[1, "a"], [2, ""], [3, "b"], [1, "c"]]],
        ["ol", [[1, "one"], [2, ""], [3, "three"]]],
    ]

    tasks = read("Two task groups")
    assert [kind for kind, _ in tasks["blocks"]] == ["p", "ul", "p", "ul"]
    assert tasks["blocks"][0] == ["p", "Morning"] and tasks["blocks"][2] == ["p", "Evening"]
    assert [[line for _, line in items] for kind, items in tasks["blocks"] if kind == "ul"] == [["Coffee", "Run"], ["Read", "Sleep"]]
    assert tasks["checked"] == [True, False, False, False]
