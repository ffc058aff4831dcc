"""Reminders in the real program, hidden in the tray, against the real stand-in.

The reminder is set through the real reminder box on a note's card; the window then goes to the
tray and the recording notification server must get exactly one Notify with the note's title,
although the stand-in announces the same occurrence over the live channel too. The stand-in's
clock is moved with its test control so that its announcement has gone out before the check.
"""

import pytest

from conftest import TIMEOUT, visible_windows, wait_for
from support_app import MAIN_TITLE, app_session, home_env, session_pid  # noqa: F401
from test_notes import call, card_ids, pulled_notes, push_note, signed_in, stand_in  # noqa: F401

TITLE = "Water the plants"
BODY = "Reminder from Tessik Notes"
TRAY_NOTICE = "Tessik Notes is still running"


def new_note_with_title(session, title):
    session.execute("document.querySelector('.composer-main').click();")
    wait_for(lambda: session.execute(
        "return location.hash.startsWith('#/note/') && !!document.querySelector('.editor-panel textarea.ed-title');"),
        "the editor on a new note")
    note_id = session.execute("return location.hash.slice('#/note/'.length);")
    session.execute("""
        const title = document.querySelector('.editor-panel textarea.ed-title');
        title.value = arguments[0];
        title.dispatchEvent(new Event('input', { bubbles: true }));
    """, title)
    session.execute("document.querySelector('.editor-panel .editor-backdrop').click();")
    wait_for(lambda: not session.execute("return !!document.querySelector('.editor-panel');"),
             "the editor to close")
    wait_for(lambda: note_id in card_ids(session), "the new note's card")
    return note_id


def reminder_notifies(notifications):
    return [(r["summary"], r["body"]) for r in notifications.records() if r["summary"] != TRAY_NOTICE]


@pytest.mark.parametrize("ahead, service_behind", [
    # Due while the service's clock runs with the program's: either may show it first.
    (30, 0),
    # Minutes in the tray with the service's clock held back, so only the page's own timer can
    # show it; the service announces it only afterwards.
    (150, 15 * 60),
], ids=["30 s ahead", "minutes in the tray"])
def test_a_reminder_fires_once_in_the_tray_though_the_service_announces_it_too(
        app_session, home_env, stand_in, notifications, xvfb, xlib, ahead, service_behind):
    if service_behind:
        call("POST", "/test/clock", {"advance": -service_behind * 1000})
    user = call("POST", "/test/users", {"email": "ada@example.com", "name": "Ada Lovelace"})
    other = call("POST", "/test/sessions", {"sub": user["sub"], "device": "Phone"})
    session = signed_in(app_session, home_env, user)
    note_id = new_note_with_title(session, TITLE)

    session.click_element(f'article.card[data-id="{note_id}"] button[title="Remind me"]')
    wait_for(lambda: session.execute("return !!document.querySelector('.menu .reminder-box');"),
             "the reminder box")
    # In local time as the field holds it, to the second.
    session.execute("""
        const date = new Date(Date.now() + arguments[0] * 1000);
        const pad = n => String(n).padStart(2, '0');
        const input = document.querySelector('.reminder-box input[aria-label="Date and time"]');
        input.value = `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}` +
          `T${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
    """, ahead)
    session.click_element('.reminder-box .row-end button.btn:not(.ghost)')
    wait_for(lambda: session.execute("""
        return !!document.querySelector(`article.card[data-id="${arguments[0]}"] .card-chips button.chip`) &&
          !document.querySelector('.menu') &&
          !!document.querySelector('.toast > span')?.textContent.startsWith('Reminder set for ');
    """, note_id), "the reminder set, its chip on the card")

    # To the tray; the page keeps running there.
    window = wait_for(lambda: visible_windows(xvfb, pid=session_pid(session), name=MAIN_TITLE), "the window")[0]
    xlib.request_close(window)
    wait_for(lambda: not visible_windows(xvfb, pid=session_pid(session), name=MAIN_TITLE), "the window to hide")

    wait_for(lambda: reminder_notifies(notifications), "the reminder's notification",
             timeout=TIMEOUT * 2 + ahead)
    assert reminder_notifies(notifications) == [(TITLE, BODY)]

    # The service holds the reminder; a move of its clock past the time makes it announce the
    # occurrence before it answers, if it has not already.
    def reminder_on_service():
        note = pulled_notes(other["token"]).get(note_id)
        return note and (note["f"].get("reminder") or {}).get("v")
    assert wait_for(reminder_on_service, "the reminder on the service")["repeat"] == "none"
    call("POST", "/test/clock", {"advance": service_behind * 1000 + 1000})
    # A note from the other device comes after that announcement on the same live channel, so
    # once its card shows, the announcement has been handled.
    marker = "5d1c1f2e-9a7b-4c3d-8e6f-0a1b2c3d4e5f"
    push_note(other["token"], marker, "From the phone", "teal")
    wait_for(lambda: marker in card_ids(session), "the other device's note, after the announcement")
    assert reminder_notifies(notifications) == [(TITLE, BODY)]
