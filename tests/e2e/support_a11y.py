"""The accessibility bus of a test, and a screen reader's view of the program on it.

The bus runs inside the test's private session bus: at-spi-bus-launcher owns org.a11y.Bus
there and starts the accessibility bus with its registry at once. The program reaches it only
without NO_AT_BRIDGE, which base_env sets for every other test; `a11y_env` is home_env without
it. The objects and events are read by peers/atspi_reader.py (python3-pyatspi's Atspi), a
process of its own on the test's bus.

Import the fixtures into a test module by name: `from support_a11y import a11y_env, ...`.
"""

import json
import os
import select
import subprocess

import pytest

from conftest import PEERS, PYTHON, TIMEOUT, Process, read_line, wait_for

LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
APP_NAME = "tessik-notes"


@pytest.fixture
def a11y_bus(session_bus, tmp_path):
    """The accessibility bus, announced on the test's session bus."""
    if not os.path.exists(LAUNCHER):
        pytest.skip("at-spi-bus-launcher is not installed (Debian package at-spi2-core)")
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    env["DBUS_SESSION_BUS_ADDRESS"] = session_bus.address
    launcher = Process([LAUNCHER, "--launch-immediately", "--a11y=1"], env, tmp_path / "at-spi.log")
    wait_for(lambda: session_bus.has_owner("org.a11y.Bus") or not launcher.alive(),
             "the accessibility bus")
    assert launcher.alive(), launcher.output()
    yield session_bus
    launcher.stop()


@pytest.fixture
def a11y_env(home_env, a11y_bus):
    """home_env with the program's accessibility bridge on."""
    return {k: v for k, v in home_env.items() if k != "NO_AT_BRIDGE"}


class ScreenReader:
    """The page as the bus has it, and the events heard since the reader started."""

    def __init__(self, address, log_path):
        self._log = open(log_path, "wb")
        self.popen = subprocess.Popen(
            [PYTHON, str(PEERS / "atspi_reader.py"), "--address", address],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self._log, start_new_session=True)
        line = read_line(self.popen.stdout.fileno(), "the accessibility reader to listen")
        assert line == "ready", line

    def _ask(self, request):
        self.popen.stdin.write((json.dumps(request) + "\n").encode())
        self.popen.stdin.flush()
        ready, _, _ = select.select([self.popen.stdout], [], [], TIMEOUT)
        assert ready, f"no answer from the accessibility reader to {request}"
        reply = json.loads(self.popen.stdout.readline())
        assert "error" not in reply, reply["error"]
        return reply["ok"]

    def page(self):
        """The program's web page as nested objects, or None before it is on the bus."""
        return self._ask({"op": "tree", "app": APP_NAME})

    def events(self, since=0):
        return self._ask({"op": "events", "since": since})

    def mark(self):
        """The count of events heard so far, for events(since=...)."""
        return len(self.events())

    def stop(self):
        self.popen.stdin.close()
        try:
            self.popen.wait(10)
        except subprocess.TimeoutExpired:
            self.popen.kill()
            self.popen.wait()
        self.popen.stdout.close()
        self._log.close()


@pytest.fixture
def screen_reader(a11y_bus, tmp_path):
    reader = ScreenReader(a11y_bus.address, tmp_path / "atspi-reader.log")
    yield reader
    reader.stop()


# --- reading the tree -----------------------------------------------------------------------

def walk(node, parents=()):
    """Every object under node, depth first, each with the list of its ancestors."""
    if node is None:
        return
    yield node, list(parents)
    for child in node["children"]:
        yield from walk(child, (*parents, node))


def find_all(page, role=None, name=None, where=lambda node: True):
    return [(node, parents) for node, parents in walk(page)
            if (role is None or node["role"] == role) and (name is None or node["name"] == name)
            and where(node)]


def find_one(page, role=None, name=None, where=lambda node: True):
    """The one object with this role and name, with its ancestors; None unless exactly one."""
    found = find_all(page, role, name, where)
    return found[0] if len(found) == 1 else None


def focused(page):
    """The focused object and its ancestors, or None."""
    return find_one(page, where=lambda node: "focused" in node["states"])


def plain(text):
    """A text with the embedded-object characters (one per child object) taken out."""
    return (text or "").replace("\ufffc", "").strip()
