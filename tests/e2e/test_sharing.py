"""Sharing a note from the real program with a second person.

Ada uses the program; Bee is another account of the stand-in, driven over its HTTP interface
(the stand-in and its helpers come from test_notes.py). Bee's edit is a real Yjs update made by
the repository's yjs under node on top of the note Bee pulled.
"""

from conftest import wait_for
from support_app import app_session, home_env  # noqa: F401
from test_notes import call, card_ids, pulled_notes, signed_in, stand_in, title_of, yjs  # noqa: F401


def with_paragraph(updates, text):
    """The update that appends a paragraph with `text` to the body of the merged `updates`."""
    return yjs("""
const doc = new Y.Doc()
for (const update of input[0]) Y.applyUpdate(doc, Buffer.from(update, 'base64'))
const before = Y.encodeStateVector(doc)
const paragraph = new Y.XmlElement('paragraph')
paragraph.insert(0, [new Y.XmlText(input[1])])
const body = doc.getXmlFragment('body')
body.insert(body.length, [paragraph])
console.log(JSON.stringify(Buffer.from(Y.encodeStateAsUpdate(doc, before)).toString('base64')))
""", updates, text)


def test_a_note_shared_from_the_program_gets_the_other_persons_edit_and_avatar(app_session, home_env, stand_in):
    ada = call("POST", "/test/users", {"email": "ada@example.com", "name": "Ada Lovelace"})
    bee = call("POST", "/test/users", {"email": "bee@example.com", "name": "Bee Keeper"})
    # A device hears nothing back of its own changes, so the service's copy is read by another.
    ada_phone = call("POST", "/test/sessions", {"sub": ada["sub"], "device": "Phone"})
    session = signed_in(app_session, home_env, ada)

    session.execute("location.hash = '#/new';")
    wait_for(lambda: session.execute("return !!document.querySelector('.editor-panel textarea.ed-title');"),
             "the editor on a new note")
    note_id = session.execute("return location.hash.slice('#/note/'.length);")
    session.execute("""
        const title = document.querySelector('.editor-panel textarea.ed-title');
        title.value = 'Plan';
        title.dispatchEvent(new Event('input', { bubbles: true }));
    """)
    session.execute("document.querySelector('.editor-panel .editor-backdrop').click();")
    wait_for(lambda: note_id in card_ids(session), "the new note's card")
    # An invitation keeps the title the service's copy had when it was made.
    def service_title():
        note = pulled_notes(ada_phone["token"]).get(note_id)
        return note is not None and title_of(note["updates"]) == "Plan"
    wait_for(service_title, "the service to know the note by its title")
    session.execute("location.hash = arguments[0];", f"#/note/{note_id}")
    wait_for(lambda: session.execute("return !!document.querySelector('.editor-panel .ed-tools button[title=\"Share\"]');"),
             "the note open again")

    session.click_element('.editor-panel .ed-tools button[title="Share"]')
    wait_for(lambda: session.execute("return document.querySelector('dialog[open] .dlg-head h2')?.textContent;") == 'Share "Plan"',
             "the Share dialog")
    session.execute("""
        const input = document.querySelector('dialog[open] input[type=email]');
        input.value = arguments[0];
        document.querySelector('dialog[open] button[type=submit]').click();
    """, bee["email"])
    wait_for(lambda: session.execute(
        "return [...document.querySelectorAll('dialog[open] .person.pending')].map(row => row.textContent);")
        == ["bee@example.comInvited · can edit · waiting for them to accept"], "the pending invitation")

    invites = call("GET", "/api/invites", token=bee["token"])
    assert [(i["kind"], i["title"], i["role"], i["from"]["name"]) for i in invites] == [("note", "Plan", "editor", "Ada Lovelace")]
    call("POST", f"/api/invites/{invites[0]['id']}/accept", token=bee["token"])

    # Closing the dialog and the note syncs; Bee then writes a line of her own.
    session.execute("document.querySelector('dialog[open] .dlg-head button[title=\"Close\"]').click();")
    session.execute("document.querySelector('.editor-panel .editor-backdrop').click();")
    wait_for(lambda: not session.execute("return !!document.querySelector('.editor-panel');"), "the editor to close")
    note = wait_for(lambda: pulled_notes(bee["token"]).get(note_id), "the note on Bee's device")
    update = with_paragraph(note["updates"], "Bring the maps")
    reply = call("POST", "/api/sync", {"notebooks": [], "notes": [{"id": note_id, "f": {}, "u": {}, "updates": [update]}]},
                 token=bee["token"])
    assert not reply.get("errors"), reply

    def card():
        return session.execute("""
            const card = document.querySelector(`article.card[data-id="${arguments[0]}"]`);
            return card && [card.textContent.includes('Bring the maps'),
                            [...card.querySelectorAll('.avatars .avatar')].map(a => a.textContent),
                            card.querySelector('.avatars')?.title];
        """, note_id)
    wait_for(lambda: card() == [True, ["BK"], "Shared with Bee Keeper"], "Bee's line and avatar on the card")
    assert note_id in card_ids(session)
