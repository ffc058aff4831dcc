"""A note as deep as the service lets anyone make it, opened in the real program.

Anyone a note is shared with can nest its body as deep as the service lets them, so that depth
must open, show and take edits in this engine too: WebKit's stack is not Chromium's, and WebKit
draws nothing of a page nested past about 500 elements (typing then lands in whatever it can
draw). Another device pushes the note as a real Yjs update made by the
repository's yjs; the program pulls it and opens it in the editor.
"""

from conftest import wait_for
from support_app import app_session, home_env  # noqa: F401
from test_notes import call, card_ids, pulled_notes, signed_in, stand_in, yjs  # noqa: F401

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
