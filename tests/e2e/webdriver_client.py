"""A tiny client of WebKitWebDriver on a loopback port, enough for the tests: sessions on the
program started for automation, scripts run in its page, and window handles."""

import json
import socket
import urllib.error
import urllib.request

from harness import PROGRAM, TIMEOUT, WEBDRIVER, Process, wait_for

class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__(f"{status} {error}: {message}")
        self.error = error


class WebDriverSession:
    def __init__(self, driver, session_id):
        self.driver = driver
        self.id = session_id

    def _call(self, method, path, body=None):
        return self.driver.request(method, f"/session/{self.id}{path}", body)

    def execute(self, script, *args):
        return self._call("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """The script ends by calling its last argument with the result."""
        return self._call("POST", "/execute/async", {"script": script, "args": list(args)})

    def window_handle(self):
        return self._call("GET", "/window")

    def window_handles(self):
        return self._call("GET", "/window/handles")

    def switch_to_window(self, handle):
        return self._call("POST", "/window", {"handle": handle})

    def delete(self):
        if self.id:
            try:
                self._call("DELETE", "")
            finally:
                self.id = None


class WebDriver:
    """A tiny client of WebKitWebDriver on a loopback port."""

    def __init__(self, env, log_path):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        self.base = f"http://127.0.0.1:{port}"
        self.process = Process([WEBDRIVER, f"--port={port}"], env, log_path)
        wait_for(self._ready, "WebKitWebDriver to listen")

    def _ready(self):
        try:
            return self.request("GET", "/status") is not None
        except (urllib.error.URLError, ConnectionError):
            return False

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=TIMEOUT) as reply:
                return json.loads(reply.read() or b"null").get("value")
        except urllib.error.HTTPError as err:
            value = json.loads(err.read() or b"{}").get("value", {})
            raise WebDriverError(err.code, value.get("error"), value.get("message")) from None

    def new_session(self, binary=PROGRAM, args=("--automation",)):
        try:
            value = self.request("POST", "/session", {"capabilities": {"alwaysMatch": {
                "webkitgtk:browserOptions": {"binary": str(binary), "args": list(args)}}}})
        except (TimeoutError, urllib.error.URLError) as err:
            raise AssertionError(
                f"WebKitWebDriver got no automation session from {binary} ({err}); the "
                "program must accept automation when started with --automation") from None
        return WebDriverSession(self, value["sessionId"])

    def stop(self):
        self.process.stop()
