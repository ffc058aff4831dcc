"""Fixtures for end-to-end tests of the real program.

Every test gets its own X server (Xvfb on a free display), its own session bus (a private
dbus-daemon with no service activation, so nothing of the machine's desktop answers in place of
a test peer), a temporary HOME and XDG_CONFIG_HOME pointed somewhere else. The program comes from
TESSIK_BIN, else build/tessik-notes of this checkout; tests skip when it is not built.

Nothing here sleeps to synchronise: wait_for() polls for the awaited state with a generous
timeout (TESSIK_E2E_TIMEOUT seconds, 60 by default) and fails with what it was waiting for.
"""

import ctypes
import ctypes.util
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
PEERS = HERE / "peers"
sys.path.insert(0, str(PEERS))

import tray_client  # noqa: E402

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


def require_program(program=PROGRAM):
    if not Path(program).exists():
        pytest.skip(f"the program is not built yet: {program} (set TESSIK_BIN)")


def _read_line(stream_fd, what, timeout=TIMEOUT):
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


def _short_dir(prefix):
    # Unix socket paths are limited to 107 bytes; pytest's own folders can be longer.
    return Path(tempfile.mkdtemp(prefix=prefix, dir="/tmp"))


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
        number = _read_line(read_end, "Xvfb to start")
    finally:
        os.close(read_end)
    yield f":{number}"
    proc.terminate()
    proc.wait(10)
    log.close()


def xdotool(display, *args, check=True):
    return subprocess.run(["xdotool", *map(str, args)], env={**os.environ, "DISPLAY": display},
                          capture_output=True, text=True, check=check, timeout=TIMEOUT)


def visible_windows(display, pid=None, name=None):
    """Ids of the mapped windows, optionally of one process and with a title matching name."""
    args = ["search", "--onlyvisible"]
    if pid is not None:
        args += ["--pid", pid]
    args += ["--name", name if name is not None else "."]
    result = xdotool(display, *args, check=False)
    return [int(w) for w in result.stdout.split()]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


class Xlib:
    """A client connection of the test's own, for what xdotool cannot do."""

    def __init__(self, display):
        self.lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.lib.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.lib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.lib.XStringToKeysym.restype = ctypes.c_ulong
        self.lib.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.lib.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint,
                                      ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                        ctypes.c_long, ctypes.c_void_p]
        self.lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.lib.XOpenDisplay(display.encode())
        assert self.display, f"cannot open {display}"

    def grab_key(self, keysym_name, modifiers):
        """Holds a key combination on the root window, as another program would."""
        code = self.lib.XKeysymToKeycode(self.display,
                                         self.lib.XStringToKeysym(keysym_name.encode()))
        root = self.lib.XDefaultRootWindow(self.display)
        for lock in (0, 2, 16, 18):  # as is, CapsLock, NumLock, both
            self.lib.XGrabKey(self.display, code, modifiers | lock, root, 0, 1, 1)
        self.lib.XSync(self.display, 0)

    def request_close(self, window):
        """Asks a window to close the way a window manager does (WM_DELETE_WINDOW)."""
        event = _XEvent()
        event.client.type = 33  # ClientMessage
        event.client.window = window
        event.client.message_type = self.lib.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = self.lib.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = 0  # CurrentTime
        self.lib.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.lib.XSync(self.display, 0)

    def close(self):
        if self.display:
            self.lib.XCloseDisplay(self.display)
            self.display = None


CONTROL_MASK, MOD1_MASK = 4, 8


@pytest.fixture
def xlib(xvfb):
    client = Xlib(xvfb)
    yield client
    client.close()


# --- the session bus ------------------------------------------------------------------------

class Bus:
    def __init__(self, address):
        self.address = address

    def has_owner(self, name):
        import dbus
        connection = dbus.bus.BusConnection(self.address)
        try:
            return bool(connection.name_has_owner(name))
        finally:
            connection.close()


@pytest.fixture
def session_bus(tmp_path):
    """A private session bus. We start dbus-daemon ourselves rather than run pytest under
    dbus-run-session, so that each test has a fresh bus and a test can run without one."""
    folder = _short_dir("tessik-bus-")
    config = folder / "bus.conf"
    config.write_text(
        "<busconfig><type>session</type>"
        f"<listen>unix:dir={folder}</listen><auth>EXTERNAL</auth>"
        '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
        '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>')
    log = open(tmp_path / "dbus.log", "wb")
    proc = subprocess.Popen(
        ["dbus-daemon", f"--config-file={config}", "--print-address=1", "--nofork"],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log, start_new_session=True)
    try:
        address = _read_line(proc.stdout.fileno(), "dbus-daemon to start")
    except AssertionError:
        proc.kill()
        raise
    yield Bus(address)
    proc.terminate()
    proc.wait(10)
    log.close()
    shutil.rmtree(folder, ignore_errors=True)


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
    line = _read_line(process.popen.stdout.fileno(), f"{script} to own its name")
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


@pytest.fixture
def webdriver(app_env, tmp_path):
    """webdriver() starts WebKitWebDriver (the program inherits app_env through it) and opens
    a session on the program; sessions and the driver end with the test."""
    require_program()
    if not Path(WEBDRIVER).exists():
        pytest.skip("WebKitWebDriver is not installed (Debian package webkit2gtk-driver)")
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
