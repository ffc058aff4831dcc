"""The shell's events "quick-note" and "quick-list" as a page listener receives them, sent by the
tray entries (clicked through the tray host peer) and by Ctrl+Alt+N (pressed with xdotool)."""

import pytest

from conftest import wait_for, xdotool
from support_app import (MAIN_TITLE, app_session, home_env, session_pid,  # noqa: F401
                         wait_page_ready, wait_window)

NOTE, LIST = "New note (Ctrl+Alt+N)", "New checklist"

# Each listener keeps what it receives in window.__got[name], in order.
LISTEN = """
const [name, event, done] = arguments;
window.__got = window.__got || {};
window.__off = window.__off || {};
const got = window.__got[name] = [];
window.__SHELL__.event.listen(event, e => got.push(e))
  .then(off => { window.__off[name] = off; done(true); }, err => done(String(err)));
"""

UNLISTEN = """
const [name, done] = arguments;
Promise.resolve(window.__off[name]()).then(() => done(true), err => done(String(err)));
"""


def listen(session, name, event):
    assert session.execute_async(LISTEN, name, event) is True


def got(session, name):
    return session.execute("return window.__got[arguments[0]];", name)


def wait_got(session, name, count):
    return wait_for(lambda: (lambda g: g if len(g) >= count else None)(got(session, name)),
                    f"{count} event(s) for the listener {name!r}")


@pytest.fixture
def shell(app_session, tray_host):
    """The main page with its bridge, and the tray item once setup has built it."""
    session = app_session()
    wait_page_ready(session)
    return session, tray_host.wait_item()


def press_ctrl_alt_n(xvfb, *locks):
    for key in locks:
        xdotool(xvfb, "key", key)
    xdotool(xvfb, "key", "ctrl+alt+n")


TRIGGERS = {
    "tray-note": ("quick-note", lambda item, xvfb: item.click(NOTE)),
    "tray-list": ("quick-list", lambda item, xvfb: item.click(LIST)),
    "ctrl-alt-n": ("quick-note", lambda item, xvfb: press_ctrl_alt_n(xvfb)),
    "ctrl-alt-n-numlock": ("quick-note", lambda item, xvfb: press_ctrl_alt_n(xvfb, "Num_Lock")),
}


@pytest.mark.parametrize("trigger", list(TRIGGERS))
def test_each_trigger_sends_its_event_once_with_a_null_payload(shell, xvfb, trigger):
    session, item = shell
    event, fire = TRIGGERS[trigger]
    listen(session, "note", "quick-note")
    listen(session, "list", "quick-list")
    fire(item, xvfb)
    wait_got(session, "note" if event == "quick-note" else "list", 1)
    # A barrier of the other kind: events reach the page in the order they are sent, so once
    # it is there, anything more the trigger sent would be there too.
    if event == "quick-note":
        item.click(LIST)
        wait_got(session, "list", 1)
    else:
        press_ctrl_alt_n(xvfb)
        wait_got(session, "note", 1)
    messages = got(session, "note") + got(session, "list")
    assert [m["event"] for m in messages] == ["quick-note", "quick-list"], messages
    for message in messages:
        assert sorted(message) == ["event", "id", "payload"], message
        assert message["payload"] is None
        assert isinstance(message["id"], int), message
    assert messages[0]["id"] != messages[1]["id"], "each subscription has its own number"


def test_every_listener_receives_and_an_unlisten_stops_delivery(shell, xvfb):
    session, item = shell
    listen(session, "first", "quick-note")
    listen(session, "second", "quick-note")
    item.click(NOTE)
    first, second = wait_got(session, "first", 1), wait_got(session, "second", 1)
    assert first[0]["id"] != second[0]["id"]

    assert session.execute_async(UNLISTEN, "first") is True
    press_ctrl_alt_n(xvfb)
    item.click(NOTE)
    wait_got(session, "second", 3)
    assert len(got(session, "first")) == 1, got(session, "first")
    assert [m["id"] for m in got(session, "second")] == [second[0]["id"]] * 3


def test_an_event_sent_before_its_listener_is_lost(app_session, tray_host, xvfb):
    session = app_session("--hidden")
    wait_page_ready(session)
    item = tray_host.wait_item()
    item.click(NOTE)
    # The window comes forward just before the event goes out, so by now it has gone, to no
    # listener.
    wait_window(xvfb, MAIN_TITLE, session_pid(session))
    listen(session, "note", "quick-note")
    listen(session, "list", "quick-list")
    item.click(LIST)
    wait_got(session, "list", 1)
    assert got(session, "note") == [], "the shell keeps no queue of events"


def test_listen_refuses_an_invalid_event_name(shell):
    session, _ = shell
    assert session.execute_async(LISTEN, "bad", "quick note!") is not True
