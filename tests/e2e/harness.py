"""The processes of the end-to-end tests: where the program is, waiting for a state with a
generous timeout, reading a line from a pipe, and child processes in sessions of their own.

Nothing here sleeps to synchronise: wait_for() polls for the awaited state with a generous
timeout (TESSIK_E2E_TIMEOUT seconds, 60 by default) and fails with what it was waiting for.
"""

import os
import select
import signal
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
PEERS = HERE / "peers"
PROGRAM = Path(os.environ.get("TESSIK_BIN", REPO / "build" / "tessik-notes"))
APP_ID = "uk.tessik.notes"
PRODUCT = "Tessik Notes"
SINGLE_INSTANCE_NAME = APP_ID + ".SingleInstance"
TIMEOUT = float(os.environ.get("TESSIK_E2E_TIMEOUT", "60"))
PYTHON = "/usr/bin/python3"  # the system one: it has python3-gi and python3-dbus
WEBDRIVER = "/usr/bin/WebKitWebDriver"


def wait_for(probe, what, timeout=TIMEOUT, interval=0.05):
    """Calls probe() until it gives a true value, and returns that value."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def missing(reason):
    """Skips the test for want of a part; under CI=true a missing part is a failure instead,
    so that a run that tested nothing cannot pass."""
    if os.environ.get("CI") == "true":
        pytest.fail(f"{reason}; CI=true needs every part", pytrace=False)
    pytest.skip(reason)


def require_program(program=PROGRAM):
    if not Path(program).exists():
        missing(f"the program is not built yet: {program} (set TESSIK_BIN)")


def require_webdriver():
    if not Path(WEBDRIVER).exists():
        missing("WebKitWebDriver is not installed (Debian package webkit2gtk-driver)")


def read_line(stream_fd, what, timeout=TIMEOUT):
    """One line from a pipe, waited for with a timeout."""
    deadline = time.monotonic() + timeout
    data = b""
    while b"\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError(f"timed out waiting for {what}")
        ready, _, _ = select.select([stream_fd], [], [], left)
        if ready:
            chunk = os.read(stream_fd, 4096)
            if not chunk:
                raise AssertionError(f"{what}: the process closed its output ({data!r})")
            data += chunk
    return data.split(b"\n", 1)[0].decode()


class Process:
    """A child process in a session of its own, with its output in a log file."""

    def __init__(self, argv, env, log_path, cwd=None, stdout=None):
        self.argv = [str(a) for a in argv]
        self.log_path = Path(log_path)
        self._log = open(self.log_path, "wb")
        self.popen = subprocess.Popen(
            self.argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
            stdout=stdout if stdout is not None else self._log, stderr=self._log,
            start_new_session=True)

    @property
    def pid(self):
        return self.popen.pid

    def alive(self):
        return self.popen.poll() is None

    def output(self):
        self._log.flush()
        return self.log_path.read_text(errors="replace")

    def wait(self, timeout=TIMEOUT):
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(
                f"{self.argv[0]} still runs after {timeout:.0f} s; its output:\n"
                + self.output()[-4000:]) from None

    def stop(self):
        """Ends the process and whatever it started in its session (web processes, say)."""
        if self.alive():
            try:
                os.killpg(self.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.popen.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.pid, signal.SIGKILL)
                self.popen.wait()
        else:
            try:
                os.killpg(self.pid, signal.SIGKILL)  # helpers left behind in its session
            except (ProcessLookupError, PermissionError):
                pass
        self._log.close()


def short_dir(prefix):
    # Unix socket paths are limited to 107 bytes; pytest's own folders can be longer.
    return Path(tempfile.mkdtemp(prefix=prefix, dir="/tmp"))
