"""The global shortcut Ctrl+Alt+N, pressed through the X server with xdotool."""

import pytest

from conftest import (CONTROL_MASK, MOD1_MASK, PRODUCT, visible_windows, wait_for, xdotool)

LOCKS = [(), ("Num_Lock",), ("Num_Lock", "Caps_Lock")]
LOCK_IDS = ["plain", "numlock", "numlock-capslock"]


@pytest.mark.parametrize("locks", LOCKS, ids=LOCK_IDS)
def test_ctrl_alt_n_brings_the_hidden_window_forward(launch, tray_host, xvfb, locks):
    app = launch("--hidden")
    tray_host.wait_item()  # setup registers the shortcut before it builds the tray
    for key in locks:
        xdotool(xvfb, "key", key)
    assert visible_windows(xvfb, pid=app.pid, name=PRODUCT) == []
    xdotool(xvfb, "key", "ctrl+alt+n")
    wait_for(lambda: visible_windows(xvfb, pid=app.pid, name=PRODUCT), "the main window to show")


def test_program_starts_when_another_program_holds_the_keys(launch, tray_host, xlib, xvfb):
    xlib.grab_key("n", CONTROL_MASK | MOD1_MASK)
    app = launch()
    tray_host.wait_item()
    wait_for(lambda: visible_windows(xvfb, pid=app.pid, name=PRODUCT), "the main window")
    assert app.alive()


LISTEN = """
const done = arguments[arguments.length - 1];
window.__quickNotes = [];
Promise.resolve(window.__SHELL__.event.listen('quick-note', e => window.__quickNotes.push(e)))
  .then(() => done(true), err => done(String(err)));
"""


def main_page(session):
    """Switches to the window whose page carries the shell's bridge; False while none does."""
    for handle in session.window_handles():
        session.switch_to_window(handle)
        if session.execute("return !!(window.__SHELL__ && window.__SHELL__.event);"):
            return True
    return False


def test_quick_note_event_reaches_the_page(webdriver, tray_host, xvfb):
    session = webdriver()
    # A page without the bridge is a lost bridge, not a test to skip.
    wait_for(lambda: main_page(session), "a page that carries the __SHELL__ bridge")
    tray_host.wait_item()
    assert session.execute_async(LISTEN) is True
    for count, locks in enumerate(LOCKS, start=1):
        for key in locks:
            xdotool(xvfb, "key", key)
        xdotool(xvfb, "key", "ctrl+alt+n")
        wait_for(lambda: session.execute("return window.__quickNotes.length;") >= count,
                 f"quick-note number {count}")
    # One event per press: releasing the keys sends nothing.
    assert session.execute("return window.__quickNotes.length;") == len(LOCKS)
