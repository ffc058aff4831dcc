"""A note as deep as the service lets anyone make it, opened in the real program; and one of more
runs of text than the editor lays out in good time, which it does not open.

Anyone a note is shared with can nest its body as deep as the service lets them, so that depth
must open, show and take edits in this engine too: WebKit's stack is not Chromium's, and WebKit
draws nothing of a page nested past about 500 elements (typing then lands in whatever it can
draw). Another device pushes the note as a real Yjs update made by the
repository's yjs; the program pulls it and opens it in the editor.
"""

import base64
import sqlite3

from conftest import REPO, Process, wait_for
from support_app import app_session, home_env  # noqa: F401
from test_notes import NOTES_PORT, call, card_ids, port_taken, pulled_notes, signed_in, stand_in, yjs  # noqa: F401

BOTTOM = "At the bottom of the well"


def deep_note_update(title, quotes, text):
    """A document with `title` and `quotes` nested quotes around one paragraph of `text`, built
    by the store tests' own builder."""
    return yjs("""
import { nestQuotes } from './tests/client/store/helpers.js'
const [title, quotes, text] = input
const doc = new Y.Doc()
doc.getText('title').insert(0, title)
nestQuotes(doc, quotes, text)
console.log(JSON.stringify(Buffer.from(Y.encodeStateAsUpdate(doc)).toString('base64')))
""", title, quotes, text)


def push_update(token, note_id, update):
    stamp = 1_000
    entry = {
        "id": note_id,
        "f": {"kind": {"v": "note", "t": stamp}, "colour": {"v": "default", "t": stamp},
              "notebook": {"v": None, "t": stamp}, "binned": {"v": False, "t": stamp}},
        "u": {}, "updates": [update],
    }
    return call("POST", "/api/sync", {"notebooks": [], "notes": [entry]}, token=token)


def test_the_deepest_body_the_service_stores_opens_in_the_editor(app_session, home_env, stand_in):
    user = call("POST", "/test/users", {"email": "ada@example.com", "name": "Ada Lovelace"})
    other = call("POST", "/test/sessions", {"sub": user["sub"], "device": "Phone"})
    limit = int(yjs("import { MAX_BODY_DEPTH } from './service/limits.js'\n"
                    "console.log(JSON.stringify(MAX_BODY_DEPTH))"))
    # The paragraph inside the quotes is the last level.
    quotes = limit - 1
    deepest, too_deep = "3f0c6a52-1d2e-4b7a-9c8d-5e6f7a8b9c0d", "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"
    assert push_update(other["token"], deepest, deep_note_update("Deep well", quotes, BOTTOM))["ok"] == [deepest]
    refused = push_update(other["token"], too_deep, deep_note_update("Too deep", limit, BOTTOM))
    assert refused["ok"] == [] and [e["id"] for e in refused["errors"]] == [too_deep]

    session = signed_in(app_session, home_env, user)
    wait_for(lambda: deepest in card_ids(session), "the deep note's card")
    session.execute("location.hash = arguments[0];", f"#/note/{deepest}")

    def shown():
        return session.execute("""
            const prose = document.querySelector('.editor-panel .ProseMirror');
            const toast = [...document.querySelectorAll('.toast')].map(t => t.textContent).join(' | ');
            if (!prose) return toast ? ['toast', toast] : null;
            let depth = 0, inner = prose;
            while (inner.querySelector(':scope > blockquote')) { inner = inner.querySelector(':scope > blockquote'); depth++; }
            const paragraph = inner.querySelector(':scope > p');
            // Drawn, not only in the page: WebKit lays out nothing nested past its own bound.
            const drawn = !!paragraph && paragraph.getBoundingClientRect().height > 0;
            return ['shown', depth, drawn && paragraph.textContent];
        """)
    assert wait_for(shown, "the deep note in the editor, or a toast") == ["shown", quotes, BOTTOM]

    # The page still answers, and an edit at the deepest level reaches the other device.
    session.execute("""
        const prose = document.querySelector('.editor-panel .ProseMirror');
        let inner = prose;
        while (inner.querySelector(':scope > blockquote')) inner = inner.querySelector(':scope > blockquote');
        const text = inner.querySelector(':scope > p').firstChild;
        const editor = prose.editor;
        editor.chain().focus().setTextSelection(editor.view.posAtDOM(text, text.length)).run();
    """)
    # Key actions type where the caret is (an element's send-keys would move it to the end).
    typed = ", and back"
    keys = [action for key in typed for action in ({"type": "keyDown", "value": key}, {"type": "keyUp", "value": key})]
    session._call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": keys}]})
    wait_for(lambda: shown() == ["shown", quotes, BOTTOM + typed], "the typed words at the bottom")
    session.execute("document.querySelector('.editor-panel .editor-backdrop').click();")
    wait_for(lambda: not session.execute("return !!document.querySelector('.editor-panel');"),
             "the editor to close")

    def bottom_on_the_phone():
        note = pulled_notes(other["token"]).get(deepest)
        return note and yjs("""
const doc = new Y.Doc()
for (const text of input[0]) Y.applyUpdate(doc, Buffer.from(text, 'base64'))
let node = doc.getXmlFragment('body').get(0)
while (node.nodeName === 'blockquote') node = node.get(0)
console.log(JSON.stringify(node.get(0).toString()))
""", note["updates"]) == BOTTOM + typed
    wait_for(bottom_on_the_phone, "the edit on the other device")


def runs_update(title, runs):
    """A document with `title` and one paragraph of `runs` pieces of text, bold and plain in turn."""
    return yjs("""
const [title, runs] = input
const doc = new Y.Doc()
doc.getText('title').insert(0, title)
const paragraph = new Y.XmlElement('paragraph')
doc.getXmlFragment('body').insert(0, [paragraph])
const text = new Y.XmlText()
paragraph.insert(0, [text])
text.applyDelta(Array.from({ length: runs }, (_, i) => i % 2 === 0 ? { insert: 'bold ', attributes: { bold: {} } } : { insert: 'plain ' }))
console.log(JSON.stringify(Buffer.from(Y.encodeStateAsUpdate(doc)).toString('base64')))
""", title, runs)


def test_a_body_of_more_runs_than_the_bound_is_refused_by_the_service_and_not_opened(app_session, home_env, stand_in, tmp_path):
    user = call("POST", "/test/users", {"email": "ada@example.com", "name": "Ada Lovelace"})
    other = call("POST", "/test/sessions", {"sub": user["sub"], "device": "Phone"})
    limit = int(yjs("import { MAX_BODY_RUNS } from './service/limits.js'\n"
                    "console.log(JSON.stringify(MAX_BODY_RUNS))"))
    most, too_many = "5b2e8c1a-7d3f-4e6a-9b0c-1d2e3f4a5b6c", "9c8b7a6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d"
    assert push_update(other["token"], most, runs_update("Most runs", limit))["ok"] == [most]
    over = runs_update("Too many runs", limit + 1)
    refused = push_update(other["token"], too_many, over)
    assert refused["ok"] == [] and [e["status"] for e in refused["errors"]] == [400]

    # A note stored before the bound existed still reaches the program: stored small, then given
    # the long body in the stand-in's own file while it is down.
    assert push_update(other["token"], too_many, runs_update("Too many runs", 1))["ok"] == [too_many]
    stand_in.stop()
    restarted = None
    try:
        db = sqlite3.connect(tmp_path / "stand-in-data" / "notes.sqlite")
        try:
            with db:
                db.execute("UPDATE notes SET doc = ? WHERE id = ?", (base64.b64decode(over), too_many))
        finally:
            db.close()
        restarted = Process(["node", REPO / "service" / "main.js", "--port", NOTES_PORT, "--id-port", "0",
                             "--data", tmp_path / "stand-in-data", "--test"],
                            None, tmp_path / "stand-in-again.log", cwd=REPO)
        wait_for(lambda: port_taken(NOTES_PORT) or not restarted.alive(), "the stand-in to listen again")
        assert restarted.alive(), restarted.output()

        session = signed_in(app_session, home_env, user)
        wait_for(lambda: {most, too_many} <= set(card_ids(session)), "both notes' cards")

        def opened(note_id):
            session.execute("location.hash = arguments[0];", f"#/note/{note_id}")
            return wait_for(lambda: session.execute("""
                const prose = document.querySelector('.editor-panel .ProseMirror');
                if (prose) return ['shown', prose.querySelectorAll('strong').length];
                const toast = [...document.querySelectorAll('.toast')].map(t => t.textContent).join(' | ');
                return toast ? ['toast', toast, !!document.querySelector('.editor-panel')] : null;
            """), "the note in the editor, or a toast")

        assert opened(most) == ["shown", limit // 2]
        session.execute("document.querySelector('.editor-panel .editor-backdrop').click();")
        wait_for(lambda: not session.execute("return !!document.querySelector('.editor-panel');"), "the editor to close")
        said = (f"Couldn't open this note: its body has more than {limit:,} pieces of differently formatted text, "
                "more than the editor can show.")
        shown = opened(too_many)
        assert shown[0] == "toast" and said in shown[1] and shown[2] is False
    finally:
        if restarted is not None:
            restarted.stop()
