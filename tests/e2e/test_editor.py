"""The note editor inside the real program, against the real stand-in.

The stand-in runs as its own process on the notes port the local build is made for
(127.0.0.1:8787, named by the page policy). The page is signed in by putting a test user's token
where the client keeps it. Keys reach the page through WebDriver's element commands; the GTK
save dialog is answered with keys pressed by xdotool.
"""

import json
import socket
import subprocess
import urllib.error
import urllib.request
from pathlib import Path

import pytest

from conftest import REPO, TIMEOUT, Process, wait_for, xdotool
from support_app import (app_session, focus_window, home_env, reload_signed_in,  # noqa: F401
                         session_pid, wait_page_ready, wait_window)

NOTES_PORT = 8787
NOTES = f"http://127.0.0.1:{NOTES_PORT}"
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
SAVE = "Save File"


def port_taken(port):
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) == 0


@pytest.fixture
def stand_in(tmp_path):
    """The stand-in with test controls on the local build's notes port; plain http identity
    pages, since nothing here signs in through them."""
    # Other suites use the same fixed port; wait for it to be let go.
    wait_for(lambda: not port_taken(NOTES_PORT), f"port {NOTES_PORT} to be free", timeout=10 * TIMEOUT)
    process = Process(["node", REPO / "service" / "main.js", "--port", NOTES_PORT, "--id-port", 0,
                       "--data", tmp_path / "stand-in-data", "--test"],
                      None, tmp_path / "stand-in.log", cwd=REPO)
    wait_for(lambda: port_taken(NOTES_PORT) or not process.alive(), "the stand-in to listen")
    assert process.alive(), process.output()
    yield process
    process.stop()


def api(method, path, body=None, token=None):
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = f"Bearer {token}"
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(NOTES + path, data=data, method=method, headers=headers)
    with urllib.request.urlopen(request, timeout=TIMEOUT) as reply:
        return json.loads(reply.read())


def signed_in(session, token):
    """Signs the page in with the token and waits for the app shell's first sync."""
    reload_signed_in(session, token)
    wait_app(session)


def wait_app(session):
    wait_for(lambda: session.execute(
        "const b = document.querySelector('button.sync'); return !!b && b.dataset.state === 'synced';"),
        "the app shell after its first sync")


def element(session, selector):
    found = wait_for(lambda: session.execute(
        "return !!document.querySelector(arguments[0]);", selector), f"an element {selector!r}")
    assert found
    return session._call("POST", "/element", {"using": "css selector", "value": selector})[ELEMENT]


def click(session, selector):
    session._call("POST", f"/element/{element(session, selector)}/click", {})


def type_into(session, selector, text):
    session._call("POST", f"/element/{element(session, selector)}/value", {"text": text})


def editor_open(session):
    return session.execute("return !!document.querySelector('.editor-panel .ed-title');")


def body_text(session):
    return session.execute(
        "const p = document.querySelector('.editor-panel .ProseMirror'); return p ? p.textContent : null;")


def title_text(session):
    return session.execute(
        "const t = document.querySelector('.editor-panel .ed-title'); return t ? t.value : null;")


def note_id(session):
    hash_ = wait_for(lambda: (lambda h: h if h.startswith("#/note/") else None)(
        session.execute("return location.hash;")), "the note's address")
    return hash_[len("#/note/"):]


# The title and body text of a note's updates, read with the real Yjs.
READ_NOTE = """
const Y = require('yjs')
const doc = new Y.Doc()
for (const update of JSON.parse(require('fs').readFileSync(0, 'utf8')).updates) {
  Y.applyUpdate(doc, Buffer.from(update, 'base64'))
}
const text = node => node instanceof Y.XmlText ? node.toString() : node.toArray().map(text).join('')
console.log(JSON.stringify([doc.getText('title').toString(), text(doc.getXmlFragment('body'))]))
"""


def note_on_service(token, noteid):
    """[title, body text] of the note as the service holds it, or None before it has it."""
    try:
        note = api("GET", f"/api/notes/{noteid}", token=token)
    except urllib.error.HTTPError:
        return None
    result = subprocess.run(["node", "-e", READ_NOTE], input=json.dumps(note), cwd=REPO,
                            capture_output=True, text=True, check=True, timeout=TIMEOUT)
    return json.loads(result.stdout)


def test_typed_text_survives_closing_and_a_restart(app_session, stand_in):
    user = api("POST", "/test/users", {"email": "ada@example.com", "name": "Ada"})
    session = app_session()
    signed_in(session, user["token"])
    session.execute("location.hash = '#/new';")
    wait_for(lambda: editor_open(session), "the editor of a new note")
    noteid = note_id(session)
    type_into(session, ".editor-panel .ed-title", "Shopping")
    click(session, ".editor-panel .ProseMirror")
    type_into(session, ".editor-panel .ProseMirror", "Milk and bread")
    wait_for(lambda: body_text(session) == "Milk and bread", "the typed body")
    click(session, ".editor-panel .ed-foot .btn.ghost")
    wait_for(lambda: not editor_open(session), "the editor to close")
    wait_for(lambda: session.execute("return location.hash;") == "#/notes", "the view's address")
    # The note reaches the service too; then the program is quit and started again.
    wait_for(lambda: note_on_service(user["token"], noteid) == ["Shopping", "Milk and bread"],
             "the note's text on the service")
    session.delete()

    again = app_session()
    wait_page_ready(again)
    wait_app(again)
    again.execute("location.hash = arguments[0];", f"#/note/{noteid}")
    wait_for(lambda: body_text(again) == "Milk and bread", "the text after the restart")
    assert again.execute("return document.querySelector('.editor-panel .ed-title').value;") == "Shopping"


# Under automation WebKit never shows its file chooser: it answers an open panel only with files
# given by WebDriver's Send Keys to a file input, and cancels any other. So the input that the
# toolbar's button makes is put into the page when it asks for the chooser, and WebDriver gives
# it the file, as a person would pick it in the dialog. The button, the input and its change
# event are the client's own.
CATCH_PICKER = """
const click = HTMLInputElement.prototype.click;
HTMLInputElement.prototype.click = function () {
  if (this.type !== 'file') return click.call(this);
  HTMLInputElement.prototype.click = click;
  this.id = 'picked-by-test';
  document.body.append(this);
};
"""


def pick_file(session, path):
    session.execute(CATCH_PICKER)
    click(session, '.editor-panel .fmt-bar button[title="Attach a file"]')
    type_into(session, "#picked-by-test", str(path))


def test_a_file_attached_by_the_toolbar_opens_back_through_the_save_dialog(
        app_session, stand_in, xvfb, home, tmp_path):
    user = api("POST", "/test/users", {"email": "bo@example.com", "name": "Bo"})
    # The save dialog starts in the Downloads folder of the test's own HOME.
    folder = home / "Downloads"
    folder.mkdir()
    working = tmp_path / "working-folder"
    working.mkdir()
    source = tmp_path / "picked" / "minutes.txt"
    source.parent.mkdir()
    content = "Minutes of the meeting\n" * 50
    source.write_text(content)
    session = app_session(cwd=working)
    pid = session_pid(session)
    signed_in(session, user["token"])
    session.execute("location.hash = '#/new';")
    wait_for(lambda: editor_open(session), "the editor of a new note")
    pick_file(session, source)
    chip = '.editor-panel .ProseMirror .att.att-file .att-chip'
    shown = wait_for(lambda: session.execute(
        "const c = document.querySelector(arguments[0]); return c ? c.textContent : null;", chip),
        "the file chip")
    assert shown == "minutes.txt · 1.1 KB"  # 1,150 bytes

    click(session, chip)
    dialog = wait_window(xvfb, SAVE, pid, "the save dialog")
    focus_window(xvfb, dialog)
    xdotool(xvfb, "key", "Return")
    saved = folder / "minutes.txt"
    wait_for(lambda: saved.exists() and saved.read_text() == content, "the saved file")
    assert [p.name for p in folder.iterdir()] == ["minutes.txt"]
    assert list(working.iterdir()) == []
