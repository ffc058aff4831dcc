"""The main window: its size and title, a hidden start, the page it serves, close to tray and
the ways back.

There is no window manager on the test's X server. A close request is sent the way a window
manager sends it (WM_DELETE_WINDOW), and focus is what the X server reports; size limits are
checked through WebDriver, whose resize goes through GTK, which holds the window to its
minimum size.
"""

import base64
import hashlib

import dbus
import pytest

from conftest import PROGRAM, REPO, SINGLE_INSTANCE_NAME, wait_for, xdotool
from support_app import (MAIN_TITLE, app_session, focused_window, home_env,  # noqa: F401
                         session_pid, settings_file, wait_no_window, wait_page_ready,
                         wait_window, window_geometry, window_of)

NOTICE = ("Tessik Notes is still running",
          "Reminders still pop up. Open it from its icon, or press Ctrl+Alt+N for a quick note.")
SETTINGS_BYTES = b'{\n  "told_about_tray": true\n}'


def notices(records):
    return [(r["summary"], r["body"]) for r in records]


def send_barrier(session, notifications, count, title):
    """Sends a notification of our own and waits for the server to have `count` records, so
    that anything the program sent before it has arrived too."""
    session.to_main()
    assert session.invoke("notify", {"title": title, "body": ""}) == ("ok", None)
    records = notifications.wait_for_count(count, f"the notification {title!r}")
    assert notices(records)[-1] == (title, "")
    return records


# --- size, title and the page ---------------------------------------------------------------

def test_start_shows_the_titled_window_at_1200_by_800(app_session, xvfb):
    session = app_session()
    window = wait_window(xvfb, MAIN_TITLE, pid=session_pid(session))
    assert window_geometry(xvfb, window) == (1200, 800)
    assert session.rect()["width"] == 1200 and session.rect()["height"] == 800
    assert session.title() == MAIN_TITLE


@pytest.mark.parametrize("asked, got", [
    ((100, 100), (360, 480)),
    ((359, 900), (360, 900)),
    ((900, 479), (900, 480)),
    ((360, 480), (360, 480)),
    ((700, 600), (700, 600)),
], ids=["both-below", "narrow", "low", "at-minimum", "above"])
def test_window_cannot_be_made_smaller_than_360_by_480(app_session, xvfb, asked, got):
    session = app_session()
    window = wait_window(xvfb, MAIN_TITLE, pid=session_pid(session))
    session.set_size(*asked)
    wait_for(lambda: window_geometry(xvfb, window) == got,
             f"the window at {got} after asking for {asked} "
             f"(it is {window_geometry(xvfb, window)})")
    rect = session.rect()
    assert (rect["width"], rect["height"]) == got


def script_hashes():
    return sorted("'sha256-" + base64.b64encode(hashlib.sha256(p.read_bytes()).digest()).decode()
                  + "'" for p in (REPO / "client-dist").rglob("*.js"))


FETCH_HEADERS = """
const done = arguments[0];
fetch('/index.html').then(r => done([r.status, r.headers.get('content-type'),
                                     r.headers.get('content-security-policy')]),
                          e => done(['failed', String(e)]));
"""


def test_hidden_start_shows_nothing_yet_serves_the_page(app_session, xvfb):
    session = app_session("--hidden")
    pid = session_pid(session)
    wait_page_ready(session)  # the main window exists and has loaded its page
    assert window_of(xvfb, MAIN_TITLE, pid) is None
    assert session.title() == MAIN_TITLE
    assert session.execute("return location.href;") == "tessik://localhost/"
    # The page is ours and drawn: the boot placeholder, or whatever the client drew in its place.
    assert session.execute("return document.querySelector('#app')?.childElementCount > 0;") is True

    status, content_type, policy = session.execute_async(FETCH_HEADERS)
    assert (status, content_type) == (200, "text/html"), policy
    directives = [d.split(" ") for d in policy.split("; ")]
    names = [d[0] for d in directives]
    assert names[0] == "connect-src" and names[-1] == "style-src", policy
    assert len(set(names)) == len(names), policy
    script_src = next(d[1:] for d in directives if d[0] == "script-src")
    assert script_src[0] == "'self'", policy
    hashes = [s for s in script_src if s.startswith("'sha256-")]
    assert len(script_src) == 1 + len(hashes), policy
    assert sorted(hashes) == script_hashes(), "one hash per script of client-dist"
    assert window_of(xvfb, MAIN_TITLE, pid) is None


@pytest.mark.parametrize("argv0, hidden", [
    ("--hidden", True),
    ("--HIDDEN", False),
    ("--hidden=1", False),
    ("-hidden", False),
], ids=["hidden", "capitals", "with-value", "one-hyphen"])
def test_only_the_exact_hidden_argument_hides_even_as_argument_0(
        launch, tray_host, xvfb, argv0, hidden):
    # bash's exec -a sets the program's own argument 0, the one place "--hidden" is rarely put.
    app = launch("-c", 'exec -a "$0" "$1"', argv0, str(PROGRAM), program="/bin/bash")
    if hidden:
        tray_host.wait_item()
        assert window_of(xvfb, MAIN_TITLE, app.pid) is None
    else:
        wait_window(xvfb, MAIN_TITLE, app.pid)
    assert app.alive(), app.output()


# --- close to tray --------------------------------------------------------------------------

def close_main(xvfb, xlib, pid):
    window = wait_window(xvfb, MAIN_TITLE, pid)
    xlib.request_close(window)
    wait_no_window(xvfb, MAIN_TITLE, pid, "the main window to hide")


def test_first_close_hides_writes_the_settings_and_tells_once(
        app_session, tray_host, notifications, xvfb, xlib, home):
    path = settings_file(home)
    session = app_session()
    pid = session_pid(session)
    item = tray_host.wait_item()
    assert not path.exists()

    close_main(xvfb, xlib, pid)
    records = notifications.wait_for_count(1, "the close-to-tray notice")
    assert notices(records) == [NOTICE]
    assert records[0]["app_name"] == MAIN_TITLE
    assert path.read_bytes() == SETTINGS_BYTES
    # The hidden window keeps its page: it still answers.
    assert session.invoke("app_ready") == ("ok", None)

    item.click("Open Tessik Notes")
    close_main(xvfb, xlib, pid)
    records = send_barrier(session, notifications, 2, "after the second close")
    assert notices(records) == [NOTICE, ("after the second close", "")], "one notice only"
    assert path.read_bytes() == SETTINGS_BYTES


def test_a_later_run_does_not_tell_again(
        app_session, session_bus, notifications, xvfb, xlib, home):
    path = settings_file(home)
    first = app_session()
    close_main(xvfb, xlib, session_pid(first))
    notifications.wait_for_count(1, "the close-to-tray notice")
    assert path.read_bytes() == SETTINGS_BYTES
    first.delete()  # quits the program
    # Otherwise the next run would only hand over to this one.
    wait_for(lambda: not session_bus.has_owner(SINGLE_INSTANCE_NAME), "the first run to end")

    second = app_session()
    close_main(xvfb, xlib, session_pid(second))
    records = send_barrier(second, notifications, 2, "after a close in the next run")
    assert notices(records) == [NOTICE, ("after a close in the next run", "")]
    assert path.read_bytes() == SETTINGS_BYTES


def test_settings_that_say_told_keep_the_first_close_quiet(
        app_session, notifications, xvfb, xlib, home):
    path = settings_file(home)
    path.parent.mkdir(parents=True)
    path.write_bytes(b'{"told_about_tray": true, "other": [1, {"a": [[]]}]}')
    session = app_session()
    close_main(xvfb, xlib, session_pid(session))
    records = send_barrier(session, notifications, 1, "after a quiet close")
    assert notices(records) == [("after a quiet close", "")]
    assert path.read_bytes() == b'{"told_about_tray": true, "other": [1, {"a": [[]]}]}'


def test_unwritable_settings_folder_tells_once_per_run(
        app_session, notifications, tray_host, xvfb, xlib, home):
    # A file where the configuration folder should be: root cannot write there either.
    (home / ".config").mkdir()
    (home / ".config" / "uk.tessik.notes").write_text("not a folder")
    session = app_session()
    pid = session_pid(session)
    item = tray_host.wait_item()
    close_main(xvfb, xlib, pid)
    notifications.wait_for_count(1, "the close-to-tray notice")
    item.click("Open Tessik Notes")
    close_main(xvfb, xlib, pid)
    records = send_barrier(session, notifications, 2, "after the second close")
    assert notices(records) == [NOTICE, ("after the second close", "")]
    assert (home / ".config" / "uk.tessik.notes").read_text() == "not a folder"


def test_quit_after_closing_to_tray_exits_0(launch, tray_host, notifications, xvfb, xlib, home_env):
    app = launch(env=home_env)
    item = tray_host.wait_item()
    close_main(xvfb, xlib, app.pid)
    notifications.wait_for_count(1, "the close-to-tray notice")
    try:
        item.click("Quit Tessik Notes")
    except dbus.exceptions.DBusException:
        pass  # the program may be gone before it answers the click
    assert app.wait() == 0, app.output()


# --- the ways back --------------------------------------------------------------------------

def tray_way(label):
    def way(item, xvfb, launch):
        item.click(label)
    return way


def shortcut_way(*locks):
    def way(item, xvfb, launch):
        for key in locks:
            xdotool(xvfb, "key", key)
        xdotool(xvfb, "key", "ctrl+alt+n")
    return way


def second_launch_way(*args):
    def way(item, xvfb, launch):
        second = launch(*args)
        assert second.wait() == 0, second.output()
    return way


WAYS = {
    "tray-open": tray_way("Open Tessik Notes"),
    "tray-note": tray_way("New note (Ctrl+Alt+N)"),
    "tray-list": tray_way("New checklist"),
    "ctrl-alt-n": shortcut_way(),
    "ctrl-alt-n-numlock": shortcut_way("Num_Lock"),
    "second-launch": second_launch_way(),
    "second-launch-hidden": second_launch_way("--hidden"),
}


@pytest.mark.parametrize("way", list(WAYS))
@pytest.mark.parametrize("start", ["closed", "hidden"])
def test_each_way_back_shows_and_focuses_the_window(
        launch, tray_host, notifications, xvfb, xlib, start, way):
    app = launch("--hidden") if start == "hidden" else launch()
    item = tray_host.wait_item()
    if start == "closed":
        close_main(xvfb, xlib, app.pid)
    assert window_of(xvfb, MAIN_TITLE, app.pid) is None
    WAYS[way](item, xvfb, launch)
    window = wait_window(xvfb, MAIN_TITLE, app.pid, "the main window to come back")
    wait_for(lambda: focused_window(xvfb) == window,
             f"the main window to have the focus (it is on {focused_window(xvfb)})")
    assert app.alive(), app.output()

