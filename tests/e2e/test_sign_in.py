"""sign_in against a small identity stand-in run by the test: an https server on 127.0.0.1 with
a throwaway self-signed certificate for "localhost", trusted only by this WebDriver session
(acceptInsecureCerts). The local build takes "localhost" as the identity host and as the
maker's domain, so https://localhost:<port>/... is an accepted sign-in address.

The stand-in's pages:
    /authorize?redirect=302&to=URL     answers 302 to URL
    /authorize?redirect=script&to=URL  a page whose script goes to URL
    anything else                      a page that stays, with links to follow
"""

import http.server
import ssl
import subprocess
import threading
import urllib.parse

import pytest

from conftest import wait_for
from support_app import (MAIN_TITLE, SIGNIN_TITLE, app_session, home_env,  # noqa: F401
                         install_recording_opener, opened, session_pid, wait_no_window,
                         wait_page_ready, wait_window, window_of)

CALLBACK = "http://127.0.0.1:53683/callback?code=abc&state=xyz"
CANCELLED = "Sign-in was cancelled."
NOT_TESSIK_ID = "That sign-in address isn't Tessik ID."


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    folder = tmp_path_factory.mktemp("identity-cert")
    key, cert = folder / "key.pem", folder / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                    "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True, timeout=120)
    return cert, key


class IdentityStandIn:
    def __init__(self, certificate):
        self.requests = []
        stand_in = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                stand_in.requests.append(self.path)
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
                redirect, to = query.get("redirect", [""])[0], query.get("to", [CALLBACK])[0]
                if redirect == "302":
                    self.send_response(302)
                    self.send_header("Location", to)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                if redirect == "script":
                    body = f"<script>location.href = {to!r};</script>"
                else:
                    base = f"https://localhost:{stand_in.port}"
                    body = (f'<p>Tessik ID</p><a id="other" href="{base}/other">other</a>'
                            '<a id="mail" href="mailto:help@example.com">mail</a>'
                            f'<a id="plain" href="http://localhost:{stand_in.port}/plain">'
                            'plain</a><a id="root" href="http://127.0.0.1:53683/">root</a>')
                page = f"<!doctype html><title>Tessik ID</title>{body}".encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*certificate)
        # The handshake happens in each request's own thread, on its first read: done in
        # accept() it would hold up every connection behind one that never speaks TLS (the
        # engine may open one ahead of time, or speak plain http to this port).
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True,
                                                 do_handshake_on_connect=False)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path="/authorize", **query):
        text = f"https://localhost:{self.port}{path}"
        return text + ("?" + urllib.parse.urlencode(query) if query else "")

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def identity(certificate):
    stand_in = IdentityStandIn(certificate)
    yield stand_in
    stand_in.stop()


@pytest.fixture
def page(app_session):
    session = app_session(accept_insecure_certs=True)
    wait_page_ready(session)
    return session


def signin_handle(session):
    return wait_for(lambda: (lambda hs: hs[0] if len(hs) == 1 else None)(session.other_handles()),
                    "one sign-in window in WebDriver's list")


def signin_url(session):
    """The address the sign-in window shows, read through WebDriver."""
    session.switch_to_window(signin_handle(session))
    try:
        return session.execute("return location.href;")
    finally:
        session.to_main()


def go_to_from_signin(session, address):
    """Makes the sign-in window's page navigate, as an identity page would."""
    session.switch_to_window(signin_handle(session))
    # Deferred, so that the script has returned before the window goes away.
    session.execute("setTimeout(() => { location.href = arguments[0]; }, 0);", address)
    session.to_main()


# --- the callback ---------------------------------------------------------------------------

@pytest.mark.parametrize("redirect, to, answer", [
    ("302", CALLBACK, CALLBACK),
    ("script", CALLBACK, CALLBACK),
    ("302", "HTTP://127.0.0.1:53683/callback?code=abc&state=xyz", CALLBACK),
    ("302", "http://127.0.0.1:53683/callbackish/more?code=1",
     "http://127.0.0.1:53683/callbackish/more?code=1"),
    ("302", "http://127.0.0.1:53683/callback", "http://127.0.0.1:53683/callback"),
], ids=["http-redirect", "script", "scheme-in-capitals", "longer-path", "no-query"])
def test_the_callback_answers_with_its_address_and_closes_the_window(
        page, identity, xvfb, redirect, to, answer):
    pid = session_pid(page)
    page.start("signin", "sign_in", {"url": identity.url(redirect=redirect, to=to)})
    assert page.wait_outcome("signin", "the sign-in to end") == ("ok", answer)
    wait_no_window(xvfb, SIGNIN_TITLE, pid, "the sign-in window to close")
    wait_for(lambda: page.other_handles() == [], "WebDriver to lose the sign-in window")
    assert window_of(xvfb, MAIN_TITLE, pid) is not None
    assert identity.requests[0].startswith("/authorize?")


def test_the_sign_in_window_is_titled_centred_and_480_by_720(page, identity, xvfb):
    page.start("signin", "sign_in", {"url": identity.url()})
    window = wait_window(xvfb, SIGNIN_TITLE, session_pid(page))
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)],
                              env={"DISPLAY": xvfb}, capture_output=True, text=True,
                              check=True).stdout
    values = dict(line.split("=", 1) for line in geometry.split())
    assert (int(values["WIDTH"]), int(values["HEIGHT"])) == (480, 720)
    # Centred on the 1600 x 1200 screen of the test's X server.
    assert (int(values["X"]), int(values["Y"])) == ((1600 - 480) // 2, (1200 - 720) // 2)
    assert signin_url(page) == identity.url()
    assert page.outcome("signin")["state"] == "pending"


# --- cancelling -----------------------------------------------------------------------------

def test_closing_the_sign_in_window_cancels(page, identity, xvfb, xlib):
    pid = session_pid(page)
    page.start("signin", "sign_in", {"url": identity.url()})
    window = wait_window(xvfb, SIGNIN_TITLE, pid)
    wait_for(lambda: identity.requests, "the identity page to be asked for")
    xlib.request_close(window)
    assert page.wait_outcome("signin") == ("err", CANCELLED)
    wait_no_window(xvfb, SIGNIN_TITLE, pid)
    assert window_of(xvfb, MAIN_TITLE, pid) is not None


def test_a_second_sign_in_cancels_the_first_and_opens_a_fresh_window(page, identity, xvfb):
    pid = session_pid(page)
    page.start("first", "sign_in", {"url": identity.url(attempt="1")})
    first_window = wait_window(xvfb, SIGNIN_TITLE, pid)
    assert signin_url(page) == identity.url(attempt="1")

    page.start("second", "sign_in", {"url": identity.url(attempt="2")})
    assert page.wait_outcome("first") == ("err", CANCELLED)
    second_window = wait_for(
        lambda: (lambda w: w if w not in (None, first_window) else None)(
            window_of(xvfb, SIGNIN_TITLE, pid)), "a fresh sign-in window")
    assert second_window != first_window
    wait_for(lambda: signin_url(page) == identity.url(attempt="2"),
             "the fresh window to show the second address")
    assert page.outcome("second")["state"] == "pending"

    go_to_from_signin(page, CALLBACK)
    assert page.wait_outcome("second") == ("ok", CALLBACK)
    wait_no_window(xvfb, SIGNIN_TITLE, pid)


# --- refused addresses ----------------------------------------------------------------------

def refused_cases(port):
    # Only loopback hosts: a wrongly accepted address must not send the engine anywhere else.
    return [
        (f"http://localhost:{port}/authorize", NOT_TESSIK_ID),
        (f"HTTP://LOCALHOST:{port}/authorize", NOT_TESSIK_ID),
        (f"https://127.0.0.1:{port}/authorize", NOT_TESSIK_ID),
        (f"https://[::1]:{port}/authorize", NOT_TESSIK_ID),
        (f"https://localhost@127.0.0.1:{port}/authorize", NOT_TESSIK_ID),
        ("file:///etc/hostname", NOT_TESSIK_ID),
        ("data:text/html,<p>hi</p>", NOT_TESSIK_ID),
        ("mailto:someone@localhost", NOT_TESSIK_ID),
    ]


UNPARSABLE = ["not an address", "", "https://", "https://local host/", "//localhost/authorize"]


def test_refused_addresses_fail_and_leave_an_open_sign_in_alone(page, identity, xvfb):
    pid = session_pid(page)
    page.start("open", "sign_in", {"url": identity.url(attempt="open")})
    window = wait_window(xvfb, SIGNIN_TITLE, pid)
    wait_for(lambda: identity.requests, "the identity page to be asked for")

    for address, text in refused_cases(identity.port):
        assert page.invoke("sign_in", {"url": address}) == ("err", text), address
    for address in UNPARSABLE:
        state, text = page.invoke("sign_in", {"url": address})
        assert state == "err" and text and text != NOT_TESSIK_ID, (address, text)
        assert text != CANCELLED, address
    assert page.invoke("sign_in", {}) == (
        "err", "invalid args `url` for command `sign_in`: "
               "command sign_in missing required key url")
    state, text = page.invoke("sign_in", {"url": ["https://localhost/"]})
    assert state == "err" and text.startswith("invalid args `url` for command `sign_in`: ")

    assert window_of(xvfb, SIGNIN_TITLE, pid) == window, "the open window stays"
    assert page.outcome("open")["state"] == "pending"
    assert identity.requests == ["/authorize?attempt=open"], "nothing else was loaded"
    go_to_from_signin(page, CALLBACK)
    assert page.wait_outcome("open") == ("ok", CALLBACK)


# --- the sign-in window's own page ----------------------------------------------------------

CALL_FROM_PAGE = """
const [command, args, done] = arguments;
window.__SHELL__.core.invoke(command, args).then(v => done(['ok', v]), e => done(['err', e]));
"""


def test_the_sign_in_page_cannot_run_commands(page, identity, notifications, xvfb):
    pid = session_pid(page)
    page.start("signin", "sign_in", {"url": identity.url(attempt="1")})
    window = wait_window(xvfb, SIGNIN_TITLE, pid)
    wait_for(lambda: identity.requests, "the identity page to be asked for")
    page.switch_to_window(signin_handle(page))
    wait_for(lambda: page.execute("return document.readyState === 'complete' && "
                                  "!!window.__SHELL__;"), "the identity page to load")
    calls = [("sign_in", {"url": identity.url(attempt="2")}),
             ("notify", {"title": "from the sign-in page", "body": ""}),
             ("app_info", {})]
    answers = [page.execute_async(CALL_FROM_PAGE, command, args) for command, args in calls]
    page.to_main()
    assert all(state == "err" for state, _ in answers), answers
    # Nothing was done for it: the window and the pending call stay, no notification goes out.
    assert page.invoke("notify", {"title": "barrier", "body": ""}) == ("ok", None)
    records = notifications.wait_for_count(1, "the barrier notification")
    assert [r["summary"] for r in records] == ["barrier"]
    assert window_of(xvfb, SIGNIN_TITLE, pid) == window
    assert page.outcome("signin")["state"] == "pending"
    assert identity.requests == ["/authorize?attempt=1"]


def test_the_sign_in_page_is_told_the_refusal(page, identity, xvfb):
    page.start("signin", "sign_in", {"url": identity.url(attempt="1")})
    wait_window(xvfb, SIGNIN_TITLE, session_pid(page))
    page.switch_to_window(signin_handle(page))
    wait_for(lambda: page.execute("return document.readyState === 'complete' && "
                                  "!!window.__SHELL__;"), "the identity page to load")
    answers = [page.execute_async(CALL_FROM_PAGE, command, args) for command, args in
               [("sign_in", {"url": identity.url(attempt="2")}),
                ("notify", {"title": "t", "body": "b"})]]
    page.to_main()
    assert answers == [["err", "Command sign_in not allowed by ACL"],
                       ["err", "Command notify not allowed by ACL"]]


# --- navigation inside the sign-in window ---------------------------------------------------

def test_links_in_the_sign_in_window(app_session, identity, home, xvfb):
    record = home / "opened.jsonl"
    install_recording_opener(home, record)
    session = app_session(accept_insecure_certs=True)
    wait_page_ready(session)
    pid = session_pid(session)
    session.start("signin", "sign_in", {"url": identity.url(attempt="1")})
    window = wait_window(xvfb, SIGNIN_TITLE, pid)

    def in_signin(link):
        session.switch_to_window(signin_handle(session))
        wait_for(lambda: session.execute(
            "return document.readyState === 'complete' && !!document.getElementById(arguments[0]);",
            link), f"the link {link!r}")

    def click(link):
        in_signin(link)
        session.click_element(f"#{link}")
        session.to_main()

    # A page that navigates on its own, with no click of the user's, opens nothing.
    in_signin("mail")
    session.execute("setTimeout(() => { location.href = 'mailto:script@example.com'; }, 0);")
    session.execute("setTimeout(() => document.getElementById('plain').click(), 0);")
    session.to_main()
    # Addresses outside https go to the desktop's handler on a click; the window stays put.
    click("mail")
    click("plain")
    click("root")  # the callback's host and port, but not its path
    expected = [["mailto:help@example.com"], [f"http://localhost:{identity.port}/plain"],
                ["http://127.0.0.1:53683/"]]
    wait_for(lambda: len(opened(record)) >= 3, "three addresses at the desktop's handler")
    assert sorted(opened(record)) == sorted(expected)
    assert signin_url(session) == identity.url(attempt="1")
    assert session.outcome("signin")["state"] == "pending"

    # Another https page opens in the window itself.
    click("other")
    wait_for(lambda: signin_url(session) == identity.url("/other"), "the other page")
    assert "/plain" not in identity.requests
    assert window_of(xvfb, SIGNIN_TITLE, pid) == window
    assert session.outcome("signin")["state"] == "pending"
