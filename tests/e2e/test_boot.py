"""The client's start inside the real program, against the real stand-in.

The stand-in runs as its own process on the ports the local build is made for (the notes service
on 127.0.0.1:8787, which the page policy names, and the identity pages over https on
localhost:8788), with a throwaway certificate kept where the local build looks for it: under the
user's data folder, tessik-notes-standin/identity-cert.pem. The WebDriver session does not
accept insecure certificates, so the sign-in window loads the identity pages only because the
program trusts that certificate for the identity host.

Whether a page has called the shell at all is read from the program's first-call mark: given
TESSIK_BENCH_FIRST_CALL, the program writes that file at the first command any page sends. (How
often each command is sent per load is counted in the browser tests, where the bridge is
recorded.)
"""

import json
import socket
import subprocess
import urllib.request
from pathlib import Path

import pytest

from conftest import REPO, TIMEOUT, Process, wait_for, xdotool
from support_app import (MAIN_TITLE, SIGNIN_TITLE, app_session, home_env,  # noqa: F401
                         session_pid, wait_no_window, wait_page_ready, wait_window, window_of)

NOTES_PORT, IDENTITY_PORT = 8787, 8788
NOTES = f"http://127.0.0.1:{NOTES_PORT}"
EMAIL, PASSWORD, NAME = "ada@example.com", "correct horse battery", "Ada Lovelace"


def port_taken(port):
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) == 0


@pytest.fixture
def stand_in(home, tmp_path):
    """The stand-in with test controls and https identity pages; its certificate is put under
    HOME/.local/share, the program's data folder in home_env."""
    folder = Path(home) / ".local" / "share" / "tessik-notes-standin"
    folder.mkdir(parents=True)
    cert, key = folder / "identity-cert.pem", folder / "identity-key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                    "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True, timeout=120)
    # Other suites use the same fixed ports; wait for them to be let go.
    wait_for(lambda: not port_taken(NOTES_PORT) and not port_taken(IDENTITY_PORT),
             f"ports {NOTES_PORT} and {IDENTITY_PORT} to be free")
    process = Process(["node", REPO / "service" / "main.js", "--port", NOTES_PORT,
                       "--id-port", IDENTITY_PORT, "--data", tmp_path / "stand-in-data",
                       "--tls-cert", cert, "--tls-key", key, "--test"],
                      None, tmp_path / "stand-in.log", cwd=REPO)
    wait_for(lambda: port_taken(NOTES_PORT) and port_taken(IDENTITY_PORT) or not process.alive(),
             "the stand-in to listen")
    assert process.alive(), process.output()
    yield process
    process.stop()


def post(path, body):
    request = urllib.request.Request(NOTES + path, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=TIMEOUT) as reply:
        return json.loads(reply.read())


def text_of(session, selector):
    return session.execute(
        "const e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
        selector)


def sign_in_in_the_window(session, xvfb, pid):
    """Once a sign-in has started: fills in the identity stand-in's page in the sign-in window
    and waits for the window to close."""
    wait_window(xvfb, SIGNIN_TITLE, pid)
    signin = wait_for(lambda: (lambda hs: hs[0] if len(hs) == 1 else None)(session.other_handles()),
                      "the sign-in window in WebDriver's list")
    session.switch_to_window(signin)
    wait_for(lambda: session.execute(
        "return document.readyState === 'complete' && !!document.querySelector('#password');"),
        "the identity stand-in's sign-in page over https")
    assert session.execute("return location.origin;") == f"https://localhost:{IDENTITY_PORT}"
    session.execute("""
        document.querySelector('#email').value = arguments[0];
        document.querySelector('#password').value = arguments[1];
        setTimeout(() => document.querySelector('button.go').click(), 0);
    """, EMAIL, PASSWORD)
    session.to_main()
    wait_no_window(xvfb, SIGNIN_TITLE, pid, "the sign-in window to close")


LISTEN = """
const done = arguments[arguments.length - 1];
window.__heard = 0;
window.__SHELL__.event.listen('quick-note', () => { window.__heard++ }).then(() => done(true), e => done(String(e)));
"""


def test_full_sign_in_through_the_sign_in_window(app_session, home_env, stand_in, tray_host,
                                                 xvfb, tmp_path):
    post("/test/users", {"email": EMAIL, "password": PASSWORD, "name": NAME})
    mark = tmp_path / "first-call"
    session = app_session(env={**home_env, "TESSIK_BENCH_FIRST_CALL": str(mark)})
    wait_page_ready(session)
    pid = session_pid(session)
    wait_for(lambda: text_of(session, ".signin-card h1") == "Your notes, everywhere",
             "the sign-in screen")
    tray_host.wait_item()
    # A start screen sends the shell nothing, so no "app_ready" either.
    assert not mark.exists()
    # Before sign-in Ctrl+Alt+N only raises the window: the page has no note to make.
    assert session.execute_async(LISTEN) is True
    xdotool(xvfb, "key", "ctrl+alt+n")
    wait_for(lambda: session.execute("return window.__heard;") == 1, "the quick-note event")
    assert session.execute("return location.hash;") == ""
    assert text_of(session, ".signin-card h1") == "Your notes, everywhere"
    assert window_of(xvfb, MAIN_TITLE, pid) is not None

    session.execute("document.querySelector('.signin-card .btn.big').click();")
    sign_in_in_the_window(session, xvfb, pid)

    # The page reloads signed in and draws the app shell.
    wait_for(lambda: text_of(session, "button.avatar") == "AL", "the app shell after the reload")
    assert session.execute("return document.querySelector('button.avatar').title;") == NAME
    token = session.execute("return localStorage.getItem('tessik-notes-token');")
    assert token
    me = urllib.request.Request(NOTES + "/api/me", headers={"Authorization": f"Bearer {token}"})
    with urllib.request.urlopen(me, timeout=TIMEOUT) as reply:
        assert json.loads(reply.read())["email"] == EMAIL

    # Once the app is up, Ctrl+Alt+N makes a note and opens it.
    xdotool(xvfb, "key", "ctrl+alt+n")
    wait_for(lambda: session.execute("return location.hash.startsWith('#/note/');"),
             "a new note's address")
