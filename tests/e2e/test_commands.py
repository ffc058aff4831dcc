"""The native commands as the main window's page sees them, through both bridge entry points
(`__SHELL__.core.invoke` and `__SHELL_IPC__.invoke`), against the real program, the recording
notification server and a recording default handler registered in the test's HOME."""

import pytest

from conftest import wait_for
from support_app import (MAIN_TITLE, OMIT, app_session, focus_nothing,  # noqa: F401
                         focus_window, focused_window, home_env, install_recording_opener, opened, session_pid,
                         urgent, wait_page_ready, wait_window)

HOW = ["core", "ipc"]


@pytest.fixture
def page(app_session):
    session = app_session()
    wait_page_ready(session)
    return session


# --- app_ready and app_info -----------------------------------------------------------------

@pytest.mark.parametrize("how", HOW)
@pytest.mark.parametrize("command, args, answer", [
    ("app_ready", {}, "null"),
    ("app_ready", OMIT, "null"),
    ("app_ready", {"a": 1, "title": None, "nested": {"b": [1, 2]}}, "null"),
    ("app_info", {}, '{"platform":"linux","version":"1.0.0"}'),
    ("app_info", OMIT, '{"platform":"linux","version":"1.0.0"}'),
    ("app_info", {"platform": "windows"}, '{"platform":"linux","version":"1.0.0"}'),
], ids=["ready", "ready-no-args", "ready-unrelated-keys", "info", "info-no-args",
        "info-unrelated-keys"])
def test_quick_answers(page, how, command, args, answer):
    assert page.invoke_text(command, args, how) == ("ok", answer)


# --- notify ---------------------------------------------------------------------------------

CLEF = "\U0001D11E"  # outside the Basic Multilingual Plane: two code units in the page

NOTIFY_CASES = [
    # (title, body, title shown, body shown); each body or title is unique, to find its record
    ("short", "case 1", "short", "case 1"),
    ("a" * 120, "case 2", "a" * 120, "case 2"),
    ("b" * 121, "case 3", "b" * 120, "case 3"),
    (CLEF * 120, "case 4", CLEF * 120, "case 4"),
    (CLEF * 121, "case 5", CLEF * 120, "case 5"),
    ("c" * 119 + CLEF + "z", "case 6", "c" * 119 + CLEF, "case 6"),
    ("case 7", "d" * 301, "case 7", "d" * 300),
    ("case 8", CLEF * 300 + "e", "case 8", CLEF * 300),
    ("", "", "", ""),
    # The body reaches the server as markup: escaped, so that it shows as written.
    ("case 10", "Tom & Jerry <3 <a href='x'>y</a>", "case 10",
     "Tom &amp; Jerry &lt;3 &lt;a href=&apos;x&apos;&gt;y&lt;/a&gt;"),
]


@pytest.mark.parametrize("how", HOW)
def test_notify_reaches_the_server_with_title_and_body_cut(page, notifications, how):
    for title, body, _, _ in NOTIFY_CASES:
        assert page.invoke("notify", {"title": title, "body": body}, how) == ("ok", None)
    records = notifications.wait_for_count(len(NOTIFY_CASES), "every notification")
    # Notifications go out from worker threads, so they may arrive in any order.
    got = sorted((r["summary"], r["body"]) for r in records)
    assert got == sorted((t, b) for _, _, t, b in NOTIFY_CASES)
    assert {r["app_name"] for r in records} == {MAIN_TITLE}


NOTIFY_ERRORS = [
    ({"title": "t"}, "invalid args `body` for command `notify`: "
                     "command notify missing required key body"),
    ({}, "invalid args `title` for command `notify`: command notify missing required key title"),
    ({"body": "b"}, "invalid args `title` for command `notify`: "
                    "command notify missing required key title"),
    ({"__bytes": [123, 125]}, "invalid args `title` for command `notify`: command notify expected "
                              "a value for key title but the IPC call used a bytes payload"),
]


@pytest.mark.parametrize("how", HOW)
def test_notify_with_bad_arguments_fails_and_shows_nothing(page, notifications, how):
    for args, text in NOTIFY_ERRORS:
        assert page.invoke("notify", args, how) == ("err", text), args
    # Wrong types: the reader's own detail, after the fixed part that names the key.
    for args, key in [({"title": 5, "body": "b"}, "title"), ({"title": None, "body": "b"}, "title"),
                      ({"title": "t", "body": ["b"]}, "body"), ({"title": "t", "body": None}, "body")]:
        state, text = page.invoke("notify", args, how)
        assert state == "err", args
        assert text.startswith(f"invalid args `{key}` for command `notify`: "), text
        assert "missing required key" not in text, text
    # Every failed call was answered before this one was made; only this one is shown.
    assert page.invoke("notify", {"title": "barrier", "body": how}, how) == ("ok", None)
    records = notifications.wait_for_count(1, "the barrier notification")
    assert [(r["summary"], r["body"]) for r in records] == [("barrier", how)]


def test_notify_asks_for_attention_only_when_the_window_is_not_focused(
        page, notifications, xvfb):
    window = wait_window(xvfb, MAIN_TITLE, session_pid(page))
    focus_window(xvfb, window)
    wait_for(lambda: focused_window(xvfb) == window, "the main window to have the focus")
    assert page.invoke("notify", {"title": "focused", "body": ""}) == ("ok", None)
    notifications.wait_for_count(1, "the first notification")
    assert not urgent(xvfb, window)

    focus_nothing(xvfb)
    wait_for(lambda: focused_window(xvfb) != window, "the main window to lose the focus")
    assert page.invoke("notify", {"title": "unfocused", "body": ""}) == ("ok", None)
    notifications.wait_for_count(2, "the second notification")
    wait_for(lambda: urgent(xvfb, window), "the urgency hint on the main window")


# --- open_external --------------------------------------------------------------------------

OPENED = [
    "https://example.com/a?b=c#d",
    "HTTPS://Example.COM/Path?Q=1",
    "http://example.com/",
    "mailto:someone@example.com?subject=Hello%20there",
    "MAILTO:Someone@Example.com",
]
NOT_OPENED = [
    "tel:+441234567890",
    "file:///etc/hostname",
    "file:///tmp/",
    "/relative/path",
    "notes/1",
    "",
    "javascript:alert(1)",
    "ftp://example.com/",
    "https://",
]


@pytest.fixture
def opener_record(home):
    record = home / "opened.jsonl"
    install_recording_opener(home, record)
    return record


@pytest.mark.parametrize("how", HOW)
def test_open_external_hands_only_web_and_mail_addresses_to_the_default_handler(
        opener_record, app_session, how):
    page = app_session()
    wait_page_ready(page)
    for url in NOT_OPENED:
        assert page.invoke("open_external", {"url": url}, how) == ("ok", None), url
    for url in OPENED:
        assert page.invoke("open_external", {"url": url}, how) == ("ok", None), url
    # Each opening is a process of its own, so the records may come in any order; those the
    # program should not have opened were asked for first and have had their chance.
    wait_for(lambda: len(opened(opener_record)) >= len(OPENED), "every opened address")
    assert sorted(opened(opener_record)) == sorted([url] for url in OPENED)


@pytest.mark.parametrize("how", HOW)
def test_open_external_with_bad_arguments(page, how):
    assert page.invoke("open_external", {}, how) == (
        "err", "invalid args `url` for command `open_external`: "
               "command open_external missing required key url")
    assert page.invoke("open_external", {"__bytes": [1]}, how) == (
        "err", "invalid args `url` for command `open_external`: command open_external expected "
               "a value for key url but the IPC call used a bytes payload")
    state, text = page.invoke("open_external", {"url": 42}, how)
    assert state == "err" and text.startswith("invalid args `url` for command `open_external`: ")


# --- refusals -------------------------------------------------------------------------------

@pytest.mark.parametrize("how", HOW)
@pytest.mark.parametrize("command", [
    "dialog:save", "APP_INFO", "app-info", "notification:notify", "opener:open_url",
    "autostart:enable", "global-shortcut:register", "app_info ", "app_inf", "open_externals",
    "sign-in", "event:emit", "x" * 14,
])
def test_names_not_granted_are_refused(page, how, command):
    assert page.invoke(command, {}, how) == ("err", f"Command {command} not allowed by ACL")


@pytest.mark.parametrize("how", HOW)
@pytest.mark.parametrize("command, key", [
    ("notify", "title"), ("open_external", "url"), ("save_file", "name"), ("sign_in", "url"),
])
def test_bytes_payload_names_the_first_key(page, how, command, key):
    assert page.invoke(command, {"__bytes": [1, 2, 3]}, how) == (
        "err", f"invalid args `{key}` for command `{command}`: command {command} expected a "
               f"value for key {key} but the IPC call used a bytes payload")


@pytest.mark.parametrize("how", HOW)
def test_bytes_payload_to_commands_without_arguments(page, how):
    assert page.invoke("app_ready", {"__bytes": [1]}, how) == ("ok", None)
    assert page.invoke("app_info", {"__bytes": [1]}, how) == (
        "ok", {"platform": "linux", "version": "1.0.0"})


# A frame calls the transport directly: frames get no bridge objects of their own.
RAW_CALL = """
const done = arguments[0];
fetch('ipc://localhost/app_info', {method: 'POST', body: '{}'})
  .then(r => r.text().then(t => done([r.status, t])), e => done(['failed', String(e)]));
"""

ADD_FRAME = """
const [sandbox, done] = arguments;
const frame = document.createElement('iframe');
if (sandbox !== null) frame.setAttribute('sandbox', sandbox);
frame.srcdoc = '<p>frame</p>';
frame.onload = () => done(true);
document.body.appendChild(frame);
"""


@pytest.mark.parametrize("sandbox, answered", [
    (None, True),                 # same origin as the app's page: one of its own
    ("allow-scripts", False),     # opaque origin
    ("", False),                  # opaque origin, no script rights of its own
])
def test_a_frame_of_another_origin_gets_no_answer(page, sandbox, answered):
    assert page.execute_async(ADD_FRAME, sandbox) is True
    page.switch_to_frame(0)
    result = page.execute_async(RAW_CALL)
    page.switch_to_parent()
    info = '{"platform":"linux","version":"1.0.0"}'
    if answered:
        assert result == [200, info]
    else:
        assert result[0] != 200 and info not in str(result), result
