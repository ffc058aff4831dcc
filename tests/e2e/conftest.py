"""Fixtures for end-to-end tests of the real program.

Every test gets its own X server (Xvfb on a free display), its own session bus (a private
dbus-daemon with no service activation, so nothing of the machine's desktop answers in place of
a test peer), a temporary HOME and XDG_CONFIG_HOME pointed somewhere else. The program comes from
TESSIK_BIN, else build/tessik-notes of this checkout; tests skip when it is not built.

Nothing here sleeps to synchronise: wait_for() polls for the awaited state with a generous
timeout (TESSIK_E2E_TIMEOUT seconds, 60 by default) and fails with what it was waiting for.

The fixtures are here; the code behind them is in modules of its own: harness.py (processes,
waiting), x11.py (xdotool and an Xlib client), dbus_session.py (the private bus) and
webdriver_client.py (WebKitWebDriver).
"""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

from dbus_session import Bus, start_session_bus  # noqa: F401
from harness import (APP_ID, HERE, PEERS, PRODUCT, PROGRAM, PYTHON, REPO,  # noqa: F401
                     SINGLE_INSTANCE_NAME, TIMEOUT, WEBDRIVER, Process, read_line,
                     require_program, require_webdriver, short_dir, wait_for)
from webdriver_client import WebDriver, WebDriverError, WebDriverSession  # noqa: F401
from x11 import CONTROL_MASK, MOD1_MASK, Xlib, visible_windows, xdotool  # noqa: F401

sys.path.insert(0, str(PEERS))
import tray_client  # noqa: E402


def pytest_runtest_setup(item):
    # Skip before any server starts when there is nothing to test.
    if {"launch", "webdriver"} & set(item.fixturenames):
        require_program()


# --- the X server ---------------------------------------------------------------------------

@pytest.fixture
def xvfb(tmp_path):
    """The DISPLAY of a fresh Xvfb; Xvfb picks a free display number and reports it."""
    read_end, write_end = os.pipe()
    log = open(tmp_path / "xvfb.log", "wb")
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0",
         "1600x1200x24"],
        pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=log, stderr=log,
        start_new_session=True)
    os.close(write_end)
    try:
        number = read_line(read_end, "Xvfb to start")
    finally:
        os.close(read_end)
    yield f":{number}"
    proc.terminate()
    proc.wait(10)
    log.close()


@pytest.fixture
def xlib(xvfb):
    client = Xlib(xvfb)
    yield client
    client.close()


# --- the session bus ------------------------------------------------------------------------

@pytest.fixture
def session_bus(tmp_path):
    """A private session bus. We start dbus-daemon ourselves rather than run pytest under
    dbus-run-session, so that each test has a fresh bus and a test can run without one."""
    bus, stop = start_session_bus(tmp_path / "dbus.log")
    yield bus
    stop()


# --- the program's environment and launches -------------------------------------------------

@pytest.fixture
def home(tmp_path):
    path = tmp_path / "home"
    path.mkdir()
    return path


@pytest.fixture
def base_env(xvfb, home, tmp_path):
    """Everything but the bus: the display, a HOME of its own and XDG folders elsewhere."""
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700)
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("XDG_", "DBUS_", "WAYLAND_", "GDK_", "GTK_"))
           and k not in ("DISPLAY", "HOME")}
    env.update(
        DISPLAY=xvfb,
        HOME=str(home),
        XDG_CONFIG_HOME=str(tmp_path / "xdg-config"),  # deliberately not HOME/.config
        XDG_DATA_HOME=str(tmp_path / "xdg-data"),
        XDG_CACHE_HOME=str(tmp_path / "xdg-cache"),
        XDG_RUNTIME_DIR=str(runtime),
        GDK_BACKEND="x11",
        WEBKIT_DISABLE_DMABUF_RENDERER="0",  # screenshots hang under Xvfb otherwise
        NO_AT_BRIDGE="1",
        GSETTINGS_BACKEND="memory",
        # Without a bus of its own a launch must not find one: an unreachable address also
        # keeps GLib from starting one through X11 autolaunch.
        DBUS_SESSION_BUS_ADDRESS=f"unix:path={tmp_path}/no-bus-here",
    )
    return env


@pytest.fixture
def app_env(base_env, session_bus):
    return {**base_env, "DBUS_SESSION_BUS_ADDRESS": session_bus.address}


@pytest.fixture
def launch(app_env, tmp_path):
    """launch(*args, env=None, program=None, cwd=None) starts the program; every launch
    still running at the end of the test is stopped."""
    started = []

    def start(*args, env=None, program=None, cwd=None):
        require_program(program or PROGRAM)
        process = Process([program or PROGRAM, *args], env or app_env,
                          tmp_path / f"app-{len(started)}.log", cwd=cwd)
        started.append(process)
        return process

    yield start
    for process in started:
        process.stop()


# --- test peers -----------------------------------------------------------------------------

def _start_peer(script, address, log, tmp_path):
    process = Process([PYTHON, PEERS / script, "--address", address, "--log", log],
                      os.environ.copy(), tmp_path / f"{script}.log", stdout=subprocess.PIPE)
    line = read_line(process.popen.stdout.fileno(), f"{script} to own its name")
    assert line == "ready", f"{script}: {line!r}\n{process.output()}"
    return process


class NotificationLog:
    def __init__(self, path):
        self.path = path

    def records(self):
        if not self.path.exists():
            return []
        lines = self.path.read_text(encoding="utf-8").splitlines(keepends=True)
        return [json.loads(line) for line in lines if line.endswith("\n")]

    def wait_for_count(self, count, what="notifications"):
        return wait_for(lambda: len(self.records()) >= count and self.records(),
                        f"{count} {what}")


@pytest.fixture
def notifications(session_bus, tmp_path):
    """The notification server peer; its log holds every Notify call."""
    log = tmp_path / "notifications.jsonl"
    peer = _start_peer("notification_server.py", session_bus.address, log, tmp_path)
    yield NotificationLog(log)
    peer.stop()


class TrayHost:
    def __init__(self, address, log):
        self.address = address
        self.log = log

    def items(self):
        return tray_client.registered(self.log)

    def wait_item(self, entries=7):
        """The last registered item, once its menu has the given number of entries."""
        def ready():
            items = self.items()
            if not items:
                return None
            item = tray_client.TrayItem(self.address, items[-1]["service"], items[-1]["path"])
            try:
                return item if len(item.menu()) == entries else None
            except Exception:  # the item may still be setting up its objects
                return None
        return wait_for(ready, f"a tray item with {entries} menu entries")


@pytest.fixture
def tray_host(session_bus, tmp_path):
    """The StatusNotifierWatcher peer, standing in for the desktop's tray."""
    log = tmp_path / "sni.jsonl"
    peer = _start_peer("sni_watcher.py", session_bus.address, log, tmp_path)
    yield TrayHost(session_bus.address, log)
    peer.stop()


def menu_entry(item, label):
    entries = [e for e in item.menu() if e.label == label]
    assert len(entries) == 1, f"{label!r} in {item.menu()}"
    return entries[0]


# --- WebDriver ------------------------------------------------------------------------------

@pytest.fixture
def webdriver(app_env, tmp_path):
    """webdriver() starts WebKitWebDriver (the program inherits app_env through it) and opens
    a session on the program; sessions and the driver end with the test."""
    require_program()
    require_webdriver()
    drivers, sessions = [], []

    def start():
        driver = WebDriver(app_env, tmp_path / f"webdriver-{len(drivers)}.log")
        drivers.append(driver)
        session = driver.new_session()
        sessions.append(session)
        return session

    yield start
    for session in sessions:
        try:
            session.delete()
        except Exception:
            pass
    for driver in drivers:
        driver.stop()
