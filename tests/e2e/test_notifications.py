"""Desktop notifications reach the session's notification server."""

from conftest import PRODUCT, visible_windows, wait_for

TITLE = "Tessik Notes is still running"
BODY = "Reminders still pop up. Open it from its icon, or press Ctrl+Alt+N for a quick note."


def test_first_close_hides_the_window_and_sends_the_notice(
        launch, tray_host, notifications, xvfb, xlib):
    app = launch()
    tray_host.wait_item()
    window = wait_for(lambda: visible_windows(xvfb, pid=app.pid, name=PRODUCT), "the window")[0]
    xlib.request_close(window)
    wait_for(lambda: not visible_windows(xvfb, pid=app.pid, name=PRODUCT), "the window to hide")
    records = notifications.wait_for_count(1, "close-to-tray notice")
    assert [(r["summary"], r["body"]) for r in records] == [(TITLE, BODY)]
    assert app.alive()
