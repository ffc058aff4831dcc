"""Reminders in the real program, hidden in the tray, against the real stand-in.

The reminder is set through the real reminder box on a note's card; the window then goes to the
tray and the recording notification server must get exactly one Notify with the note's title,
although the stand-in announces the same occurrence over the live channel too. The stand-in's
clock is moved with its test control so that its announcement has gone out before the check.
"""

import datetime
import os
import signal
import subprocess

import pytest

from conftest import TIMEOUT, visible_windows, wait_for
from support_app import MAIN_TITLE, app_session, home_env, session_pid  # noqa: F401
from test_notes import call, card_ids, pulled_notes, push_note, signed_in, stand_in  # noqa: F401

TITLE = "Water the plants"
BODY = "Reminder from Tessik Notes"
TRAY_NOTICE = "Tessik Notes is still running"
MARKER = "5d1c1f2e-9a7b-4c3d-8e6f-0a1b2c3d4e5f"


def iso_now():
    """Now as the page writes a reminder's time: ISO 8601 UTC with milliseconds."""
    now = datetime.datetime.now(datetime.timezone.utc)
    return now.strftime("%Y-%m-%dT%H:%M:%S.") + f"{now.microsecond // 1000:03d}Z"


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


def set_reminder(session, note_id, ahead):
    """Sets the note's reminder `ahead` seconds from now through the reminder box on its card."""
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


def close_to_tray(session, xvfb, xlib):
    window = wait_for(lambda: visible_windows(xvfb, pid=session_pid(session), name=MAIN_TITLE), "the window")[0]
    xlib.request_close(window)
    wait_for(lambda: not visible_windows(xvfb, pid=session_pid(session), name=MAIN_TITLE), "the window to hide")


def reminder_on_service(token, note_id):
    note = pulled_notes(token).get(note_id)
    return note and (note["f"].get("reminder") or {}).get("v")


def announced_once(session, other, note_id, service_behind, notifications):
    """Moves the service's clock past the reminder's time, so that it announces the occurrence if
    it has not already, and checks that the program still showed it once."""
    assert wait_for(lambda: reminder_on_service(other["token"], note_id),
                    "the reminder on the service")["repeat"] == "none"
    call("POST", "/test/clock", {"advance": service_behind * 1000 + 1000})
    # A note from the other device comes after that announcement on the same live channel, so
    # once its card shows, the announcement has been handled.
    push_note(other["token"], MARKER, "From the phone", "teal")
    wait_for(lambda: MARKER in card_ids(session), "the other device's note, after the announcement")
    assert reminder_notifies(notifications) == [(TITLE, BODY)]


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
    set_reminder(session, note_id, ahead)

    # To the tray; the page keeps running there.
    close_to_tray(session, xvfb, xlib)

    wait_for(lambda: reminder_notifies(notifications), "the reminder's notification",
             timeout=TIMEOUT * 2 + ahead)
    assert reminder_notifies(notifications) == [(TITLE, BODY)]
    announced_once(session, other, note_id, service_behind, notifications)


def web_processes(pid):
    """The web content processes the program started."""
    found = subprocess.run(["pgrep", "-P", str(pid), "-f", "/WebKitWebProcess "],
                           capture_output=True, text=True, check=False).stdout
    return [int(p) for p in found.split()]


def test_a_reminder_fires_in_the_tray_after_the_page_s_process_has_died(
        app_session, home_env, stand_in, notifications, xvfb, xlib):
    # Held back, so that only the page's own timer can show it.
    service_behind = 15 * 60
    call("POST", "/test/clock", {"advance": -service_behind * 1000})
    user = call("POST", "/test/users", {"email": "ada@example.com", "name": "Ada Lovelace"})
    other = call("POST", "/test/sessions", {"sub": user["sub"], "device": "Phone"})
    session = signed_in(app_session, home_env, user)
    note_id = new_note_with_title(session, TITLE)
    ahead = 45
    set_reminder(session, note_id, ahead)
    close_to_tray(session, xvfb, xlib)
    wait_for(lambda: reminder_on_service(other["token"], note_id), "the reminder on the service")

    # The web content process dies while the window is in the tray, as it does when the engine
    # crashes or runs out of memory.
    dead = web_processes(session_pid(session))
    assert dead, "the program has no web content process"
    for pid in dead:
        os.kill(pid, signal.SIGKILL)

    wait_for(lambda: reminder_notifies(notifications), "the reminder's notification",
             timeout=TIMEOUT * 2 + ahead)
    assert reminder_notifies(notifications) == [(TITLE, BODY)]
    # WebDriver ends its session when the page dies, so the barrier is a notification: the
    # service announces this reminder, then one of the other device's that is due now, on the
    # same live channel; once that one shows, the first announcement has been handled.
    call("POST", "/test/clock", {"advance": service_behind * 1000 + 1000})
    push_note(other["token"], MARKER, "From the phone", "teal",
              reminder={"at": iso_now(), "repeat": "none"})
    wait_for(lambda: len(reminder_notifies(notifications)) > 1, "the other device's reminder")
    assert reminder_notifies(notifications) == [(TITLE, BODY), ("From the phone", BODY)]
