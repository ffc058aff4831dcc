"""A note written in the real program that the stand-in answers with a 404 at its first push: while
the stand-in failed every sync request, a note of that id was made and deleted on the service, so
the id is refused for good. The program keeps the writing as a new note, syncs it and says so.
"""

from conftest import wait_for
from support_app import app_session, home_env  # noqa: F401
from test_notes import call, pulled_notes, push_note, signed_in, stand_in, title_of  # noqa: F401
from test_reminders import new_note_with_title

TITLE = "Plan for Monday"
KEPT = f'"{TITLE}" isn\'t on the service, so it was kept here as a new note.'


def toasts(session):
    return session.execute("return [...document.querySelectorAll('.toast > span')].map(s => s.textContent);")


def test_a_new_note_the_service_answers_with_a_404_is_kept_synced_and_told(app_session, home_env, stand_in):
    user = call("POST", "/test/users", {"email": "ada@example.com", "name": "Ada Lovelace"})
    other = call("POST", "/test/sessions", {"sub": user["sub"], "device": "Phone"})
    bob = call("POST", "/test/users", {"email": "bob@example.com", "name": "Bob"})
    session = signed_in(app_session, home_env, user)
    call("POST", "/test/fail", {"count": 1000, "status": 503, "path": "/api/sync"})
    note_id = new_note_with_title(session, TITLE)
    sync_state = "return document.querySelector('button.ibtn.sync').dataset.state;"
    # A failed run: the next comes 15 s later, and nothing Bob does tells this page.
    wait_for(lambda: session.execute(sync_state) == "error", "the page's push to fail")
    call("POST", "/test/fail", {"count": 0, "status": 503})
    push_note(bob["token"], note_id, "Elsewhere", "teal")
    call("DELETE", f"/api/notes/{note_id}", token=bob["token"])
    session.execute("document.querySelector('button.ibtn.sync').click();")

    wait_for(lambda: KEPT in toasts(session), "the notice that the note was kept")
    notes = wait_for(lambda: [n for n in pulled_notes(other["token"]).values()
                              if n["id"] != note_id and title_of(n["updates"]) == TITLE], "the kept note on the service")
    assert len(notes) == 1
    wait_for(lambda: session.execute(sync_state) == "synced", "the status synced")
    cards = session.execute("return [...document.querySelectorAll('main article.card')].map(c => [c.dataset.id, c.querySelector('.card-title')?.textContent]);")
    assert cards == [[notes[0]["id"], TITLE]]
