"""Helpers for the window, command, event, save and sign-in tests.

The shared fixtures (conftest.py) give the X server, the bus, the peers and a plain WebDriver
session. These tests also need a session with options of their own (extra program arguments,
a working folder, acceptInsecureCerts), a HOME that the program uses for everything (settings,
file handlers), calls into the page's bridge, and lookups of the program's X windows.

Import the fixtures into a test module by name: `from support_app import app_session, ...`.
"""

import ctypes
import ctypes.util
import json
import socket
import subprocess
from pathlib import Path

import pytest

from conftest import (PRODUCT, PROGRAM, TIMEOUT, WEBDRIVER, Process, WebDriver, WebDriverError,
                      WebDriverSession, require_program, require_webdriver, wait_for,
                      xdotool)

MAIN_TITLE = PRODUCT
SIGNIN_TITLE = "Sign in to Tessik Notes"


# --- the environment ------------------------------------------------------------------------

@pytest.fixture
def home_env(app_env):
    """app_env without the XDG folder overrides, so that the program keeps its settings under
    HOME/.config and GIO finds file handlers under HOME/.local/share, as on a real desktop."""
    return {k: v for k, v in app_env.items()
            if k not in ("XDG_CONFIG_HOME", "XDG_DATA_HOME")}


def settings_file(home):
    return Path(home) / ".config" / "uk.tessik.notes" / "settings.json"


# --- X windows ------------------------------------------------------------------------------

def mapped_windows(display, pid=None, title=None):
    """Ids of the mapped windows of a process and/or with exactly this title. (xdotool
    search matches any one of its conditions unless told --all.)"""
    args = ["search", "--all", "--onlyvisible"]
    if pid is not None:
        args += ["--pid", pid]
    args += ["--name", f"^{title}$" if title is not None else ""]
    # A window that goes away while xdotool walks the tree makes it fail part-way with an X
    # error, and what it printed is then not the whole answer: ask again.
    for _ in range(100):
        result = xdotool(display, *args, check=False)
        if not result.stderr.strip():
            return [int(w) for w in result.stdout.split()]
    raise AssertionError(f"xdotool {' '.join(map(str, args))} keeps failing: {result.stderr}")


def window_of(display, title, pid=None):
    """The one mapped window with exactly this title, or None."""
    found = mapped_windows(display, pid, title)
    assert len(found) <= 1, f"{found} all titled {title!r}"
    return found[0] if found else None


def wait_window(display, title, pid=None, what=None):
    return wait_for(lambda: window_of(display, title, pid), what or f"the window {title!r}")


def wait_no_window(display, title, pid=None, what=None):
    wait_for(lambda: window_of(display, title, pid) is None,
             what or f"the window {title!r} to go")


def focused_window(display):
    result = xdotool(display, "getwindowfocus", "-f", check=False)
    return int(result.stdout) if result.returncode == 0 and result.stdout.strip() else None


def focus_window(display, window):
    """Gives the keyboard focus to a window and waits until it has it. A window only takes
    the focus once it is viewable, so the request is repeated until the server reports it."""
    def focused():
        xdotool(display, "windowfocus", window, check=False)
        return focused_window(display) == window
    wait_for(focused, f"the window {window} to take the focus")


def focus_nothing(display):
    """Gives the keyboard focus to the root window, away from every program. With the focus
    on the root, X hands the keys to the window under the pointer, so the pointer goes to a
    corner first (the screen is larger than the program's windows)."""
    xdotool(display, "mousemove", "--sync", 1599, 1199)
    lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    lib.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    connection = lib.XOpenDisplay(display.encode())
    assert connection, f"cannot open {display}"
    pointer_root = 1
    lib.XSetInputFocus(connection, pointer_root, pointer_root, 0)
    lib.XSync(connection, 0)
    lib.XCloseDisplay(connection)


def urgent(display, window):
    """Whether the window asks for the user's attention (the urgency hint of WM_HINTS)."""
    hints = subprocess.run(["xprop", "-display", display, "-id", str(window), "WM_HINTS"],
                           capture_output=True, text=True, check=True, timeout=TIMEOUT).stdout
    return "urgency hint bit is set" in hints


def window_geometry(display, window):
    """(width, height) of an X window as the server has it."""
    out = xdotool(display, "getwindowgeometry", "--shell", window).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["WIDTH"]), int(values["HEIGHT"])


def program_pids(driver_pid):
    """Pids of the program processes that WebKitWebDriver started."""
    pids = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        # The command name is in brackets and may hold spaces; the parent pid follows it.
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        if ppid == driver_pid and comm == Path(PROGRAM).name[:15]:
            pids.append(int(entry.name))
    return pids


# --- WebDriver ------------------------------------------------------------------------------

# Runs a bridge call and answers ["ok", value, its JSON text] or ["err", text]; `how` picks the
# entry point. Arguments {"__bytes": [...]} go as a Uint8Array; OMIT leaves them out.
OMIT = "<no arguments>"
_CALL = "const OMIT = '" + OMIT + "';" + """
const [how, command, args, done] = arguments;
const payload = args && args.__bytes ? new Uint8Array(args.__bytes) : args;
const entry = how === 'ipc' ? window.__SHELL_IPC__.invoke : window.__SHELL__.core.invoke;
const call = args === OMIT ? entry(command) : entry(command, payload);
call.then(value => done(['ok', value === undefined ? '<undefined>' : value, JSON.stringify(value)]),
          error => done(['err', typeof error === 'string' ? error : 'not a string: ' + String(error)]));
"""

# Starts a call and keeps its outcome in window.__calls[key], for calls that stay pending.
_START = """
const [key, command, args] = arguments;
window.__calls = window.__calls || {};
const slot = window.__calls[key] = {state: 'pending'};
window.__SHELL__.core.invoke(command, args).then(
  value => { slot.state = 'ok'; slot.value = value; },
  error => { slot.state = 'err'; slot.value = error; });
return true;
"""


class AppSession(WebDriverSession):
    """A WebDriver session on the program, with the calls these tests make."""

    def __init__(self, driver, session_id):
        super().__init__(driver, session_id)
        self.main_handle = self.window_handle()

    def title(self):
        return self._call("GET", "/title")

    def rect(self):
        return self._call("GET", "/window/rect")

    def set_size(self, width, height):
        return self._call("POST", "/window/rect", {"width": width, "height": height})

    def switch_to_frame(self, index):
        return self._call("POST", "/frame", {"id": index})

    def switch_to_parent(self):
        return self._call("POST", "/frame/parent", {})

    def click_element(self, css):
        """Clicks an element as the user would: WebDriver's click is a real pointer event, so
        the page gets a user gesture, which a script's element.click() does not give."""
        found = self._call("POST", "/element", {"using": "css selector", "value": css})
        element = next(iter(found.values()))
        return self._call("POST", f"/element/{element}/click", {})

    def to_main(self):
        self.switch_to_window(self.main_handle)

    def invoke(self, command, args=None, how="core"):
        """The page's answer to one call: ("ok", value) or ("err", text)."""
        return tuple(self._run(command, args, how)[:2])

    def invoke_text(self, command, args=None, how="core"):
        """Like invoke, with a success's value as the page's JSON text of it (key order kept)."""
        answer = self._run(command, args, how)
        return (answer[0], answer[2] if answer[0] == "ok" else answer[1])

    def _run(self, command, args, how):
        return self.execute_async(_CALL, how, command, args if args is not None else {})

    def start(self, key, command, args):
        """Starts a call that may stay pending; outcome() reads it later."""
        assert self.execute(_START, key, command, args) is True

    def outcome(self, key):
        return self.execute("return window.__calls[arguments[0]];", key)

    def wait_outcome(self, key, what=None):
        slot = wait_for(lambda: (lambda s: s if s and s["state"] != "pending" else None)(
            self.outcome(key)), what or f"the call {key!r} to settle")
        return slot["state"], slot["value"]

    def other_handles(self):
        return [h for h in self.window_handles() if h != self.main_handle]


class AppDriver(WebDriver):
    """WebKitWebDriver in a working folder of our choice; it passes that folder on to the
    program, which matters to the save dialog (it starts in the working folder)."""

    def __init__(self, env, log_path, cwd):  # noqa: super().__init__ takes no cwd
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        self.base = f"http://127.0.0.1:{port}"
        self.process = Process([WEBDRIVER, f"--port={port}"], env, log_path, cwd=cwd)
        wait_for(self._ready, "WebKitWebDriver to listen")

    def open(self, args=(), accept_insecure_certs=False, binary=PROGRAM):
        capabilities = {"webkitgtk:browserOptions": {
            "binary": str(binary), "args": ["--automation", *args]}}
        if accept_insecure_certs:
            capabilities["acceptInsecureCerts"] = True
        value = self.request("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}})
        return AppSession(self, value["sessionId"])

    def program_pid(self):
        pids = wait_for(lambda: program_pids(self.process.pid), "the program's process")
        assert len(pids) == 1, pids
        return pids[0]


@pytest.fixture
def app_session(home_env, tmp_path):
    """app_session(*args, accept_insecure_certs=False, env=None, cwd=None, binary=None)
    starts WebKitWebDriver and a session on the program (started with --automation and args;
    `binary` may be a wrapper that execs it); every session and driver ends with the test.
    Ending a session quits the program."""
    require_program()
    require_webdriver()
    opened = []

    def start(*args, accept_insecure_certs=False, env=None, cwd=None, binary=None):
        work = Path(cwd) if cwd else tmp_path / f"cwd-{len(opened)}"
        work.mkdir(exist_ok=True)
        driver = AppDriver(env or home_env, tmp_path / f"driver-{len(opened)}.log", work)
        opened.append([driver, None])
        session = driver.open(args, accept_insecure_certs, binary or PROGRAM)
        opened[-1][1] = session
        return session

    yield start
    for driver, session in opened:
        if session is not None:
            try:
                session.delete()
            except Exception:
                pass
        driver.stop()


def session_pid(session):
    return session.driver.program_pid()


def wait_page_ready(session):
    """The main page has its bridge and has finished loading."""
    return wait_for(lambda: session.execute(
        "return document.readyState === 'complete' && !!window.__SHELL__;"),
        "the main page to load with its bridge")


def reload_signed_in(session, token):
    """Stores the sign-in token in the loaded main page and reloads it; returns once the new page
    has loaded with its bridge. The reload starts after the script has answered, and while the old
    page unloads WebDriver may refuse a script ("no such frame"): the reload is still under way."""
    wait_page_ready(session)
    session.execute("localStorage.setItem('tessik-notes-token', arguments[0]); window.__reloading = true;"
                    " setTimeout(() => location.reload());", token)

    def reloaded():
        try:
            return session.execute(
                "return !window.__reloading && document.readyState === 'complete' && !!window.__SHELL__;")
        except WebDriverError as error:
            if error.error == "no such frame":
                return False
            raise
    wait_for(reloaded, "the main page to load again, signed in")


# --- a recording opener ---------------------------------------------------------------------

OPENER_SCHEMES = ("http", "https", "mailto", "tel")
OPENER_TYPES = ("text/plain", "inode/directory")


def install_recording_opener(home, record):
    """Registers, in HOME, a desktop handler that GIO takes as the default for the schemes and
    file types above; each launch appends its argument as one JSON line to `record`."""
    apps = Path(home) / ".local" / "share" / "applications"
    apps.mkdir(parents=True, exist_ok=True)
    script = Path(home) / "record-open"
    script.write_text(
        "#!/usr/bin/python3\nimport json, sys\n"
        f"with open({str(record)!r}, 'a', encoding='utf-8') as log:\n"
        "    log.write(json.dumps(sys.argv[1:]) + '\\n')\n")
    script.chmod(0o755)
    types = [f"x-scheme-handler/{s}" for s in OPENER_SCHEMES] + list(OPENER_TYPES)
    (apps / "record-open.desktop").write_text(
        "[Desktop Entry]\nType=Application\nName=Record open\n"
        f"Exec={script} %u\nMimeType={';'.join(types)};\nNoDisplay=true\n")
    defaults = "[Default Applications]\n" + "".join(f"{t}=record-open.desktop\n" for t in types)
    (apps / "mimeapps.list").write_text(defaults)
    config = Path(home) / ".config"
    config.mkdir(exist_ok=True)
    (config / "mimeapps.list").write_text(defaults)


def opened(record):
    """The arguments the recording opener has received, one list per launch."""
    if not Path(record).exists():
        return []
    lines = Path(record).read_text(encoding="utf-8").splitlines(keepends=True)
    return [json.loads(line) for line in lines if line.endswith("\n")]

