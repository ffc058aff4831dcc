"""Reminders in the real program, hidden in the tray, against the real stand-in.

The reminder is set through the real reminder box on a note's card; the window then goes to the
tray and the recording notification server must get exactly one Notify with the note's title,
although the stand-in announces the same occurrence over the live channel too. The stand-in's
clock is moved with its test control so that its announcement has gone out before the check.
"""

import datetime
import html
import os
import signal
import subprocess

import pytest

from conftest import TIMEOUT, visible_windows, wait_for, xdotool
from support_app import MAIN_TITLE, app_session, focus_window, home_env, session_pid  # noqa: F401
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


PAGE_LOST = ("Tessik Notes stopped",
             "It stopped three times in a row, so reminders won't pop up. Open it from its icon to try again.")


def live_sockets(user):
    """The user's signed-in live sockets on the stand-in, each with the notes it has open."""
    return call("POST", "/test/sockets", {"sub": user["sub"]})["sockets"]


def kill_page(pid, user):
    """Kills the page's web content processes, and waits until the dead page's socket is gone."""
    dead = web_processes(pid)
    assert dead, "the program has no web content process"
    for p in dead:
        os.kill(p, signal.SIGKILL)
    wait_for(lambda: live_sockets(user) == [], "the dead page's socket to close")


def page_up_again(user, timeout=TIMEOUT):
    """Waits until a page loaded again is signed in on the live channel: it has booted, so its
    process is no longer being started (WebKit ends the whole program when a web process dies
    while it starts)."""
    wait_for(lambda: len(live_sockets(user)) == 1, "the page loaded again, on the live channel",
             timeout=timeout)


def test_a_page_whose_process_died_comes_back_on_the_notes_list_not_on_the_open_note(
        app_session, home_env, stand_in, notifications):
    user = call("POST", "/test/users", {"email": "ada@example.com", "name": "Ada Lovelace"})
    other = call("POST", "/test/sessions", {"sub": user["sub"], "device": "Phone"})
    session = signed_in(app_session, home_env, user)
    note_id = new_note_with_title(session, TITLE)
    wait_for(lambda: note_id in pulled_notes(other["token"]), "the note on the service")
    # Opened again now that the service has it, so the live channel counts it as open: the
    # check below sees an open note when there is one.
    session.execute("location.hash = '#/note/' + arguments[0];", note_id)
    wait_for(lambda: session.execute("return !!document.querySelector('.editor-panel textarea.ed-title');"),
             "the note open in the editor")
    wait_for(lambda: [s["notes"] for s in live_sockets(user)] == [[note_id]], "the note open on the live channel")

    # A note whose opening kills the web process would kill every page loaded at its route.
    kill_page(session_pid(session), user)
    page_up_again(user)
    # Once a reminder announced on that channel shows, the page has booted and everything it
    # sent on opening (the notes it opened) has reached the service.
    push_note(other["token"], MARKER, "From the phone", "teal", reminder={"at": iso_now(), "repeat": "none"})
    wait_for(lambda: ("From the phone", BODY) in reminder_notifies(notifications), "the other device's reminder")
    assert [s["notes"] for s in live_sockets(user)] == [[]]


def test_a_page_that_dies_three_times_in_a_row_is_not_loaded_again_and_says_so(
        app_session, home_env, stand_in, notifications, xvfb):
    user = call("POST", "/test/users", {"email": "ada@example.com", "name": "Ada Lovelace"})
    session = signed_in(app_session, home_env, user)
    pid = session_pid(session)
    wait_for(lambda: len(live_sockets(user)) == 1, "the page on the live channel")
    # The first death loads the page at once, the second a minute after that load, the third
    # not at all.
    kill_page(pid, user)
    page_up_again(user)
    kill_page(pid, user)
    page_up_again(user, timeout=TIMEOUT + 70)
    kill_page(pid, user)
    wait_for(lambda: PAGE_LOST in page_notices(notifications), "the notice that it stopped")
    assert page_notices(notifications) == [PAGE_LOST]
    # The window says so too, its "Try again" button focused: pressed, the page loads again.
    window = wait_for(lambda: visible_windows(xvfb, pid=pid, name=MAIN_TITLE), "the window")[0]
    focus_window(xvfb, window)
    xdotool(xvfb, "key", "Return")
    page_up_again(user)


def page_notices(notifications):
    """The notices that the page stopped, their bodies read as the server reads them (markup)."""
    return [(r["summary"], html.unescape(r["body"])) for r in notifications.records()
            if r["summary"] == PAGE_LOST[0]]
