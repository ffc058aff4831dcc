"""A checklist from the keyboard alone and for a screen reader, inside the real program against
the real stand-in.

Every key is a real key press sent by WebDriver to whatever has the focus at that moment: a
checklist opened from its card starts in its first entry, Tab and Shift+Tab there still indent
and outdent, Escape leaves the entry for the add button without closing the note, and Tab (with
Ctrl in an entry) goes round every control of the open checklist. The rows are drawn whole. The
card's checklist is read on the accessibility bus with pyatspi, as a screen reader reads it.
"""

import json
import subprocess

import pytest

from conftest import REPO, TIMEOUT, Process, wait_for  # noqa: F401
from support_app import app_session, home_env  # noqa: F401
from test_editor import ELEMENT, NOTES, api, editor_open, note_id, signed_in, stand_in, type_into  # noqa: F401
from test_keyboard import items_on_service

# WebDriver's key codes; a modifier stays down until the null key.
ENTER = "\ue007"
ESCAPE = "\ue00c"
TAB = "\ue004"
SHIFT = "\ue008"
CONTROL = "\ue009"
RELEASE = "\ue000"

LONG = "A long entry that wraps onto several lines of the narrow window, " * 4

# Every control Tab can reach in the open panel, each marked with its place and named.
STOPS = """
const card = document.querySelector('.editor-panel .editor-card');
return [...card.querySelectorAll('button, [href], input, textarea, select, [contenteditable="true"], [tabindex]')]
  .filter(e => e.tabIndex >= 0 && !e.hasAttribute('disabled') && !e.hidden && e.getClientRects().length > 0)
  .map((e, i) => {
    e.dataset.stop = String(i);
    if (e.classList.contains('item-text')) return 'entry ' + e.value.slice(0, 20);
    return e.tagName.toLowerCase() + ' ' + (e.getAttribute('aria-label') || e.getAttribute('title') || e.textContent.trim());
  });
"""


def press(session, keys):
    """Real key presses on whatever has the focus now."""
    active = session._call("GET", "/element/active")[ELEMENT]
    session._call("POST", f"/element/{active}/value", {"text": keys})


def focused(session):
    return session.execute(
        "const a = document.activeElement;"
        "if (!a || a === document.body) return 'nothing';"
        "if (a.classList.contains('item-text')) return 'entry ' + a.value.slice(0, 20);"
        "return a.tagName.toLowerCase() + ' ' + (a.getAttribute('aria-label') || a.getAttribute('title') || a.textContent.trim());")


def first_row_class(session):
    return session.execute("return document.querySelector('.editor-panel .checklist .item').className;")


def type_checklist(session, token, entries):
    """A new checklist "Errands" typed entry by entry, left open once the service holds it; its id."""
    session.execute("location.hash = '#/new-list';")
    wait_for(lambda: editor_open(session), "the editor of a new checklist")
    noteid = note_id(session)
    type_into(session, ".editor-panel .ed-title", "Errands")
    for row, text in enumerate(entries, start=1):
        more = ENTER if row < len(entries) else ""
        type_into(session, f".editor-panel .checklist .item:nth-child({row}) textarea.item-text", text + more)
    wait_for(lambda: items_on_service(token, noteid) == entries, "the entries on the service")
    return noteid


def test_every_control_of_an_open_checklist_is_reached_with_the_keyboard_alone(app_session, stand_in):
    user = api("POST", "/test/users", {"email": "tam@example.com", "name": "Tam"})
    session = app_session()
    signed_in(session, user["token"])
    noteid = type_checklist(session, user["token"], ["Bread", "Milk", LONG.strip()])
    # Out of the entry, then out of the note, with Escape alone.
    press(session, ESCAPE)
    wait_for(lambda: focused(session) == "button List item", "the add button after Escape in an entry")
    assert editor_open(session)
    press(session, ESCAPE)
    wait_for(lambda: not editor_open(session), "the note to close from the add button")

    # Opened from its card with Enter, the checklist starts in its first entry.
    type_into(session, f"article.card[data-id='{noteid}']", ENTER)
    wait_for(lambda: focused(session) == "entry Bread", "the focus in the first entry")
    # Every row shows its whole text, the wrapped one too.
    assert session.execute(
        "return [...document.querySelectorAll('.editor-panel .item-text')]"
        ".every(box => box.clientHeight > 0 && box.scrollHeight <= box.clientHeight + 1);")
    assert session.execute(
        "const boxes = document.querySelectorAll('.editor-panel .item-text');"
        "return boxes[2].clientHeight > 2 * boxes[0].clientHeight;")

    # Tab indents and Shift+Tab outdents; with nothing to outdent Shift+Tab moves back.
    press(session, TAB)
    wait_for(lambda: first_row_class(session) == "item indented", "Tab to indent the entry")
    assert focused(session) == "entry Bread"
    press(session, SHIFT + TAB + RELEASE)
    wait_for(lambda: first_row_class(session) == "item", "Shift+Tab to outdent the entry")
    press(session, SHIFT + TAB + RELEASE)
    wait_for(lambda: focused(session) == "input Done: Bread", "Shift+Tab to move back to the tick box")
    press(session, TAB)
    wait_for(lambda: focused(session) == "entry Bread", "Tab back into the entry")

    # Ctrl+Tab on entries and Tab elsewhere go all the way round: every control, nothing closed.
    stops = session.execute(STOPS)
    assert {"entry Bread", "entry Milk", "button List item", "button Close", "button Pin"} <= set(stops), stops
    reached = set()
    for _ in range(len(stops) + 2):
        now = session.execute("return Number(document.activeElement?.dataset.stop ?? -1);")
        reached.add(now)
        press(session, (CONTROL + TAB + RELEASE) if stops[now].startswith("entry ") else TAB)
        wait_for(lambda: session.execute("return Number(document.activeElement?.dataset.stop ?? -1);") != now,
                 f"the focus to move on from {stops[now]}")
    assert sorted(reached) == list(range(len(stops))), [stop for i, stop in enumerate(stops) if i not in reached]
    assert editor_open(session)
    # Ctrl+Shift+Tab goes back from an entry, its indent untouched.
    type_into(session, ".editor-panel .checklist .item:nth-child(2) textarea.item-text", CONTROL + SHIFT + TAB + RELEASE)
    wait_for(lambda: focused(session) == "input Done: Milk", "Ctrl+Shift+Tab to move back to the tick box")
    assert session.execute(
        "return [...document.querySelectorAll('.editor-panel .checklist .item')].every(row => row.className === 'item');")
    assert editor_open(session)


# The lists of the program's page as the accessibility bus gives them: each list's items with
# their text, each item's children by role, name and whether they are checked. Run in a process of its own, on the
# test's bus.
READ_LISTS = """
import json, pyatspi
found, seen = [], 0
def walk(node, depth):
    global seen
    seen += 1
    if node is None or depth > 60 or seen > 20000:
        return
    if node.getRole() == pyatspi.ROLE_LIST:
        items = []
        for item in node:
            parts = []
            for part in item:
                states = part.getState()
                parts.append([part.getRoleName(), part.name, states.contains(pyatspi.STATE_CHECKED)])
            try:
                text = item.queryText().getText(0, -1).replace("\\ufffc", "").strip()
            except NotImplementedError:
                text = None
            items.append([item.getRoleName(), text, parts])
        found.append(items)
    for child in node:
        walk(child, depth + 1)
desktop = pyatspi.Registry.getDesktop(0)
for app in desktop:
    if app is not None:
        walk(app, 0)
print(json.dumps(found))
"""


@pytest.fixture
def a11y_env(home_env, tmp_path):
    """The program's environment with an accessibility bus on the test's session bus."""
    launcher = Process(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"],
                       home_env, tmp_path / "a11y-bus.log")
    bus = home_env["DBUS_SESSION_BUS_ADDRESS"]

    def a11y_bus_up():
        result = subprocess.run(["dbus-send", f"--bus={bus}", "--print-reply", "--dest=org.a11y.Bus",
                                 "/org/a11y/bus", "org.a11y.Bus.GetAddress"], capture_output=True, timeout=TIMEOUT)
        return result.returncode == 0

    wait_for(a11y_bus_up, "the accessibility bus")
    yield {k: v for k, v in home_env.items() if k != "NO_AT_BRIDGE"}
    launcher.stop()


def lists_on_bus(env):
    result = subprocess.run(["/usr/bin/python3", "-c", READ_LISTS], env=env, capture_output=True,
                            text=True, timeout=TIMEOUT)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def test_a_checklist_on_a_card_is_a_list_of_items_with_their_tick_state(app_session, stand_in, a11y_env):
    user = api("POST", "/test/users", {"email": "rae@example.com", "name": "Rae"})
    session = app_session(env=a11y_env)
    signed_in(session, user["token"])
    noteid = type_checklist(session, user["token"], ["Bread", "Milk"])
    press(session, ESCAPE)
    press(session, ESCAPE)
    wait_for(lambda: not editor_open(session), "the note to close")
    wait_for(lambda: session.execute(
        "return document.querySelectorAll(`article.card[data-id='${arguments[0]}'] .card-items li`).length;", noteid) == 2,
        "the card's two entries")

    expected = [["list item", "Bread", [["check box", "Tick Bread", False]]],
                ["list item", "Milk", [["check box", "Tick Milk", False]]]]
    wait_for(lambda: expected in lists_on_bus(a11y_env), "the card's checklist as a list on the bus")


# Pushes a checklist note of the given entry texts for the token's user, made with the real Yjs.
PUSH_LIST = """
const Y = require('yjs')
const { randomUUID } = require('crypto')
const { base, token, texts } = JSON.parse(require('fs').readFileSync(0, 'utf8'))
const doc = new Y.Doc()
doc.getText('title').insert(0, 'Long list')
doc.getArray('items').insert(0, texts.map(text => new Y.Map([['id', randomUUID()], ['text', text], ['checked', false], ['indent', 0]])))
const t = Date.now()
const note = {
  id: randomUUID(),
  f: { kind: { v: 'list', t }, colour: { v: 'default', t }, notebook: { v: null, t }, binned: { v: false, t } },
  u: { pinned: { v: false, t }, archived: { v: false, t }, tags: { v: [], t } },
  updates: [Buffer.from(Y.encodeStateAsUpdate(doc)).toString('base64')]
}
fetch(base + '/api/sync', { method: 'POST', headers: { 'content-type': 'application/json', authorization: 'Bearer ' + token },
  body: JSON.stringify({ notebooks: [], notes: [note] }) })
  .then(reply => reply.json()).then(reply => { if (reply.ok[0] !== note.id) throw new Error(JSON.stringify(reply)); console.log(note.id) })
"""


def test_a_long_checklist_sizes_its_rows_as_they_come_into_view(app_session, stand_in):
    user = api("POST", "/test/users", {"email": "lou@example.com", "name": "Lou"})
    texts = [f"Entry {i + 1}" for i in range(299)] + [LONG.strip()]
    noteid = subprocess.run(["node", "-e", PUSH_LIST], input=json.dumps({"base": NOTES, "token": user["token"], "texts": texts}),
                            cwd=REPO, capture_output=True, text=True, check=True, timeout=TIMEOUT).stdout.strip()
    session = app_session()
    signed_in(session, user["token"])
    session.execute("location.hash = '#/note/' + arguments[0];", noteid)
    wait_for(lambda: session.execute("return document.querySelectorAll('.editor-panel .item-text').length;") == 300,
             "the 300 rows")
    # The last row, far out of view at first, is sized once it is brought into view.
    session.execute("document.querySelectorAll('.editor-panel .item-text')[299].scrollIntoView();")
    wait_for(lambda: session.execute(
        "const boxes = document.querySelectorAll('.editor-panel .item-text'); const last = boxes[299];"
        "return last.clientHeight > 2 * boxes[0].clientHeight && last.scrollHeight <= last.clientHeight + 1;"),
        "the long last entry shown whole")
