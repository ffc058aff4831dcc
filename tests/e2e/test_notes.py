"""Notes on screen inside the real program, syncing with the real stand-in.

The stand-in runs as its own process on the notes port the local build is made for
(127.0.0.1:8787, which the page policy names), with its test controls. The program signs in by
the token the test controls hand out, stored where the client keeps it, so no sign-in window is
involved (test_boot.py covers that road). A second device of the same user is a second session
of the stand-in, driven over HTTP. Yjs updates are made and read by the repository's own yjs
under node, so the documents are the real thing on both sides.
"""

import json
import socket
import subprocess
import urllib.request

import pytest

from conftest import REPO, TIMEOUT, Process, wait_for
from support_app import app_session, home_env, reload_signed_in  # noqa: F401

NOTES_PORT, IDENTITY_PORT = 8787, 8788
NOTES = f"http://127.0.0.1:{NOTES_PORT}"


def port_taken(port):
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) == 0


@pytest.fixture
def stand_in(tmp_path):
    # Other suites use the same fixed ports; wait for them to be let go.
    wait_for(lambda: not port_taken(NOTES_PORT) and not port_taken(IDENTITY_PORT),
             f"ports {NOTES_PORT} and {IDENTITY_PORT} to be free", timeout=max(TIMEOUT * 10, 900))
    process = Process(["node", REPO / "service" / "main.js", "--port", NOTES_PORT,
                       "--id-port", IDENTITY_PORT, "--data", tmp_path / "stand-in-data",
                       "--test", "--dev-login"],
                      None, tmp_path / "stand-in.log", cwd=REPO)
    wait_for(lambda: port_taken(NOTES_PORT) or not process.alive(), "the stand-in to listen")
    assert process.alive(), process.output()
    yield process
    process.stop()


def call(method, path, body=None, token=None):
    headers = {"Content-Type": "application/json"} if body is not None else {}
    if token is not None:
        headers["Authorization"] = f"Bearer {token}"
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(NOTES + path, data=data, method=method, headers=headers)
    with urllib.request.urlopen(request, timeout=TIMEOUT) as reply:
        return json.loads(reply.read())


def yjs(script, *args):
    """Runs an ES module body under node with the repository's yjs as Y; `args` arrive as
    JSON in `input`, and what the script prints is parsed as JSON."""
    program = "import * as Y from 'yjs'\nconst input = JSON.parse(process.argv[1])\n" + script
    done = subprocess.run(["node", "--input-type=module", "-e", program, json.dumps(args)],
                          cwd=REPO, capture_output=True, text=True, timeout=TIMEOUT, check=True)
    return json.loads(done.stdout)


def title_of(updates):
    return yjs("""
const doc = new Y.Doc()
for (const text of input[0]) Y.applyUpdate(doc, Buffer.from(text, 'base64'))
console.log(JSON.stringify(doc.getText('title').toString()))
""", updates)


def title_update(title):
    return yjs("""
const doc = new Y.Doc()
doc.getText('title').insert(0, input[0])
console.log(JSON.stringify(Buffer.from(Y.encodeStateAsUpdate(doc)).toString('base64')))
""", title)


def push_note(token, note_id, title, colour, reminder=None):
    """Pushes a new note with a title, a colour and, when given, a reminder as the device of
    `token`."""
    stamp = 1_000
    entry = {
        "id": note_id,
        "f": {"kind": {"v": "note", "t": stamp}, "colour": {"v": colour, "t": stamp},
              "notebook": {"v": None, "t": stamp}, "binned": {"v": False, "t": stamp}},
        "u": {"pinned": {"v": False, "t": stamp}, "archived": {"v": False, "t": stamp},
              "tags": {"v": [], "t": stamp}},
        "updates": [title_update(title)],
    }
    if reminder is not None:
        entry["f"]["reminder"] = {"v": reminder, "t": stamp}
    call("POST", "/api/sync", {"notebooks": [], "notes": [entry]}, token=token)


def pulled_notes(token):
    """Every note the device pulls from the start."""
    notes, cursor = {}, "0"
    for _ in range(100):
        page = call("GET", f"/api/sync?since={cursor}", token=token)
        for note in page["notes"]:
            notes[note["id"]] = note
        cursor = page["cursor"]
        if not page["more"]:
            return notes
    raise AssertionError("the pull never ended")


def signed_in(app_session, home_env, user):
    """The program started, signed in as `user` through the stored token, with its shell up."""
    session = app_session(env=home_env)
    reload_signed_in(session, user["token"])
    wait_for(lambda: session.execute("return !!document.querySelector('main .main-head .view-title');"),
             "the app shell, signed in")
    return session


def card_ids(session):
    return session.execute(
        "return [...document.querySelectorAll('main article.card')].map(card => card.dataset.id);")


def test_a_composed_note_syncs_and_its_colour_reaches_another_device(app_session, home_env, stand_in):
    user = call("POST", "/test/users", {"email": "ada@example.com", "name": "Ada Lovelace"})
    other = call("POST", "/test/sessions", {"sub": user["sub"], "device": "Second device"})
    session = signed_in(app_session, home_env, user)

    session.execute("document.querySelector('.composer-main').click();")
    wait_for(lambda: session.execute("return location.hash.startsWith('#/note/') && !!document.querySelector('.editor-panel textarea.ed-title');"),
             "the editor on a new note")
    note_id = session.execute("return location.hash.slice('#/note/'.length);")
    session.execute("""
        const title = document.querySelector('.editor-panel textarea.ed-title');
        title.value = 'Shopping for Saturday';
        title.dispatchEvent(new Event('input', { bubbles: true }));
    """)
    session.execute("document.querySelector('.editor-panel .editor-backdrop').click();")
    wait_for(lambda: not session.execute("return !!document.querySelector('.editor-panel');"),
             "the editor to close")
    wait_for(lambda: note_id in card_ids(session), "the new note's card")

    def synced_title():
        note = pulled_notes(other["token"]).get(note_id)
        return note is not None and title_of(note["updates"]) == "Shopping for Saturday"
    wait_for(synced_title, "the note with its title on the second device")

    session.execute("""
        document.querySelector(`article.card[data-id="${arguments[0]}"] button[title="Colour"]`).click();
    """, note_id)
    wait_for(lambda: session.execute("return !!document.querySelector('.menu .swatch[data-colour=\"red\"]');"),
             "the colour swatches")
    session.execute("document.querySelector('.menu .swatch[data-colour=\"red\"]').click();")
    wait_for(lambda: session.execute(
        "return document.querySelector(`article.card[data-id=\"${arguments[0]}\"]`).dataset.colour;", note_id) == "red",
        "the card painted Coral")
    wait_for(lambda: (pulled_notes(other["token"]).get(note_id) or {}).get("f", {}).get("colour", {}).get("v") == "red",
             "the colour on the second device")


def test_a_note_pushed_by_another_device_arrives_through_the_live_channel(app_session, home_env, stand_in):
    user = call("POST", "/test/users", {"email": "grace@example.com", "name": "Grace Hopper"})
    other = call("POST", "/test/sessions", {"sub": user["sub"], "device": "Phone"})
    session = signed_in(app_session, home_env, user)
    wait_for(lambda: session.execute("return document.querySelector('button.sync')?.dataset.state;") == "synced",
             "the first sync to end")

    note_id = "0f6f3c2e-8d0a-4c5e-9b1a-2f3e4d5c6b7a"
    push_note(other["token"], note_id, "From the phone", "teal")
    # The periodic sync comes every two minutes; this waits far less, so only the live channel's
    # "changed" frame can bring the note in time.
    wait_for(lambda: note_id in card_ids(session), "the pushed note's card", timeout=min(TIMEOUT, 60))
    card = session.execute("""
        const card = document.querySelector(`article.card[data-id="${arguments[0]}"]`);
        return [card.querySelector('.card-title')?.textContent, card.dataset.colour];
    """, note_id)
    assert card == ["From the phone", "teal"]
