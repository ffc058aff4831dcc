"""The D-Bus set-up every test peer shares: the command line (--address ADDRESS --log FILE),
a connection to that bus, the peer's object, its well-known name, and a main loop that ends on
SIGTERM or SIGINT. "ready" is printed once the name is owned."""

import argparse
import signal

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib


def serve(name, make_object):
    """Runs a peer: make_object(bus, log_path) builds its exported object; returns 0."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()

    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(args.address)
    exported = make_object(bus, args.log)
    owned = dbus.service.BusName(name, bus, do_not_queue=True)
    loop = GLib.MainLoop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, loop.quit)
    print("ready", flush=True)
    loop.run()
    del owned, exported
    return 0
