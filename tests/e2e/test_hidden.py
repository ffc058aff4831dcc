"""The page at work while the window is in the tray, in the real program against the real stand-in.

The window hides the moment an edit is made, so whatever carries the edit to the service (the
write after a pause, the sync after a change) runs in a hidden page. Each wait is for the state
on the service, read as another device of the same user reads it.
"""

from conftest import visible_windows, wait_for, xdotool
from support_app import MAIN_TITLE, app_session, home_env, session_pid  # noqa: F401
from test_notes import call, pulled_notes, signed_in, stand_in, title_of  # noqa: F401


def main_window(session, xvfb):
    return wait_for(lambda: visible_windows(xvfb, pid=session_pid(session), name=MAIN_TITLE),
                    "the window")[0]


def close_to_tray(session, xvfb, xlib):
    xlib.request_close(main_window(session, xvfb))
    wait_for(lambda: not visible_windows(xvfb, pid=session_pid(session), name=MAIN_TITLE),
             "the window to hide")


def test_a_quick_note_written_as_the_window_goes_back_to_the_tray_reaches_the_service(
        app_session, home_env, stand_in, notifications, xvfb, xlib):
    user = call("POST", "/test/users", {"email": "ada@example.com", "name": "Ada Lovelace"})
    other = call("POST", "/test/sessions", {"sub": user["sub"], "device": "Phone"})
    session = signed_in(app_session, home_env, user)
    wait_for(lambda: session.execute("return document.querySelector('button.sync')?.dataset.state;") == "synced",
             "the first sync to end")
    close_to_tray(session, xvfb, xlib)

    for number, title in enumerate(["Call the plumber", "Buy stamps"], start=1):
        # The shortcut brings the window forward on a new note's editor.
        seen = set(pulled_notes(other["token"]))
        xdotool(xvfb, "key", "ctrl+alt+n")
        main_window(session, xvfb)
        note_id = wait_for(lambda: session.execute("""
            const id = location.hash.startsWith('#/note/') && location.hash.slice('#/note/'.length);
            return id && !arguments[0].includes(id) && !!document.querySelector('.editor-panel textarea.ed-title') && id;
        """, sorted(seen)), f"the editor on quick note {number}")
        # Typed, and straight back to the tray with the editor still open.
        session.execute("""
            const title = document.querySelector('.editor-panel textarea.ed-title');
            title.value = arguments[0];
            title.dispatchEvent(new Event('input', { bubbles: true }));
        """, title)
        close_to_tray(session, xvfb, xlib)

        def on_service():
            note = pulled_notes(other["token"]).get(note_id)
            return note is not None and title_of(note["updates"]) == title
        wait_for(on_service, f"quick note {number} with its title on the service")
