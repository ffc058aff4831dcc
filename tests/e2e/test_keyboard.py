"""The keyboard alone inside the real program, against the real stand-in.

Keys reach the page through WebDriver's element commands, as in the editor's tests: a checklist
entry moved with Alt+Up reaches the service in its new place, and Settings opened from the
account menu gives the focus back to the account button when Escape closes it.
"""

import json
import subprocess
import urllib.error

from conftest import REPO, TIMEOUT, wait_for
from support_app import app_session, home_env  # noqa: F401
from test_editor import api, editor_open, note_id, signed_in, stand_in, type_into  # noqa: F401

# WebDriver's key codes; a modifier stays down until the null key.
ENTER = "\ue007"
ESCAPE = "\ue00c"
ALT = "\ue00a"
UP = "\ue013"
RELEASE = "\ue000"

# The texts of a note's checklist entries, in order, read with the real Yjs.
READ_ITEMS = """
const Y = require('yjs')
const doc = new Y.Doc()
for (const update of JSON.parse(require('fs').readFileSync(0, 'utf8')).updates) {
  Y.applyUpdate(doc, Buffer.from(update, 'base64'))
}
console.log(JSON.stringify(doc.getArray('items').toArray().map(entry => entry.get('text'))))
"""


def items_on_service(token, noteid):
    try:
        note = api("GET", f"/api/notes/{noteid}", token=token)
    except urllib.error.HTTPError:
        return None
    result = subprocess.run(["node", "-e", READ_ITEMS], input=json.dumps(note), cwd=REPO,
                            capture_output=True, text=True, check=True, timeout=TIMEOUT)
    return json.loads(result.stdout)


def entry_box(row):
    return f".editor-panel .checklist .item:nth-child({row}) textarea.item-text"


def focused(session):
    """What has the focus: its tag, its label or text, and whether it is in the editor."""
    return session.execute(
        "const a = document.activeElement;"
        "if (!a || a === document.body) return 'body';"
        "return [a.tagName.toLowerCase(), a.getAttribute('aria-label') || a.value || a.textContent.trim(),"
        " !!a.closest('.editor-panel')].join(' ');")


def test_alt_up_moves_a_checklist_entry_keeps_the_caret_and_syncs(app_session, stand_in):
    user = api("POST", "/test/users", {"email": "kit@example.com", "name": "Kit"})
    session = app_session()
    signed_in(session, user["token"])
    session.execute("location.hash = '#/new-list';")
    wait_for(lambda: editor_open(session), "the editor of a new checklist")
    noteid = note_id(session)
    type_into(session, ".editor-panel .ed-title", "Errands")
    type_into(session, entry_box(1), "Bread" + ENTER)
    type_into(session, entry_box(2), "Milk" + ENTER)
    type_into(session, entry_box(3), "Eggs")
    texts = "return [...document.querySelectorAll('.editor-panel textarea.item-text')].map(box => box.value);"
    wait_for(lambda: session.execute(texts) == ["Bread", "Milk", "Eggs"], "three typed entries")

    type_into(session, entry_box(3), ALT + UP + RELEASE)
    wait_for(lambda: session.execute(texts) == ["Bread", "Eggs", "Milk"], "Eggs moved above Milk")
    # The caret stays in the entry that moved, where it was (the end of its text).
    assert session.execute(
        "const a = document.activeElement; return [a.value, a.selectionStart, a.selectionEnd];") == ["Eggs", 4, 4]
    wait_for(lambda: session.execute(
        "return document.querySelector('.toasts .sr-only')?.textContent;") == "Moved up to 2 of 3.",
        "the move said in the status region")
    wait_for(lambda: items_on_service(user["token"], noteid) == ["Bread", "Eggs", "Milk"],
             "the new order on the service")


def test_escape_from_settings_opened_from_the_account_menu_gives_the_focus_back(app_session, stand_in):
    user = api("POST", "/test/users", {"email": "lee@example.com", "name": "Lee"})
    session = app_session()
    signed_in(session, user["token"])
    type_into(session, "button.avatar", ENTER)
    wait_for(lambda: session.execute("return !!document.querySelector('.menu .menu-item');"), "the account menu")
    session.execute("[...document.querySelectorAll('.menu .menu-item')]"
                    ".find(item => item.textContent === 'Settings, import and export').id = 'settings-entry';")
    type_into(session, "#settings-entry", ENTER)
    wait_for(lambda: session.execute("return !!document.querySelector('dialog.settings[open]');"),
             "the settings dialog")
    type_into(session, "dialog.settings .dlg-head button", ESCAPE)
    wait_for(lambda: session.execute("return !document.querySelector('dialog.settings');"), "Settings to close")
    # The account button is named with the initials it shows.
    account = session.execute("return document.querySelector('button.avatar').getAttribute('aria-label');")
    assert account.startswith("Your account, ")
    wait_for(lambda: focused(session) == f"button {account} false", "the focus on the account button")
    assert session.execute("return location.hash;") != "#/settings"
