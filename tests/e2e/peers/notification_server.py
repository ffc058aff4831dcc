#!/usr/bin/python3
"""A notification server for tests: owns org.freedesktop.Notifications on the given bus and
appends every Notify call to a JSON-lines file as {"app_name", "summary", "body", "time"}, the
time in seconds since the epoch, as received.

    notification_server.py --address ADDRESS --log FILE

Prints "ready" once it owns the name; ends on SIGTERM or SIGINT.
"""

import itertools
import json
import sys
import time

import dbus
import dbus.service

import peer_bus

INTERFACE = "org.freedesktop.Notifications"


class Server(dbus.service.Object):
    def __init__(self, bus, log_path):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self._log_path = log_path
        self._ids = itertools.count(1)

    @dbus.service.method(INTERFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        record = {"app_name": str(app_name), "summary": str(summary), "body": str(body),
                  "time": time.time()}
        # One write per line, flushed at once, so a reader never sees half a record.
        with open(self._log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps(record) + "\n")
        return dbus.UInt32(next(self._ids))

    @dbus.service.method(INTERFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        # Like most desktops' servers, it reads the body as markup; the log keeps the text as
        # sent, so a test sees whether it came escaped.
        return ["body", "body-markup"]

    @dbus.service.method(INTERFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("test-notifications", "tessik", "1.0", "1.2")

    @dbus.service.method(INTERFACE, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        pass


def main():
    return peer_bus.serve(INTERFACE, Server)


if __name__ == "__main__":
    sys.exit(main())
