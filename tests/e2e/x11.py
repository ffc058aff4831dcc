"""The X side of the end-to-end tests: xdotool, and an Xlib client connection of the test's own
for what xdotool cannot do (holding a key grab, asking a window to close as a window manager
does)."""

import ctypes
import ctypes.util
import os
import subprocess

from harness import TIMEOUT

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
