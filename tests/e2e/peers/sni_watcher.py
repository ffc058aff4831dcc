#!/usr/bin/python3
"""A StatusNotifierWatcher for tests: owns org.kde.StatusNotifierWatcher on the given bus,
accepts RegisterStatusNotifierItem and appends every registration to a JSON-lines file as
{"service": bus name, "path": object path}. It also counts itself as the tray host, so items
see a tray that will show them.

    sni_watcher.py --address ADDRESS --log FILE

Prints "ready" once it owns the name; ends on SIGTERM or SIGINT. tray_client.py reads the
registered items and their menus.
"""

import json
import sys

import dbus
import dbus.service

import peer_bus

WATCHER = "org.kde.StatusNotifierWatcher"
PROPERTIES = "org.freedesktop.DBus.Properties"


class Watcher(dbus.service.Object):
    def __init__(self, bus, log_path):
        super().__init__(bus, "/StatusNotifierWatcher")
        self._bus = bus
        self._log_path = log_path
        self._items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # Items name either their object path (the service is then the caller) or a bus name.
        if service.startswith("/"):
            bus_name, path = sender, str(service)
        else:
            bus_name, path = str(service), "/StatusNotifierItem"
        entry = bus_name + path
        if entry not in self._items:
            self._items.append(entry)
        with open(self._log_path, "a", encoding="utf-8") as log:
            log.write(json.dumps({"service": bus_name, "path": path}) + "\n")
        self.StatusNotifierItemRegistered(entry)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        self.StatusNotifierHostRegistered()

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    def _properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self._items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        props = self._properties()
        if interface != WATCHER or name not in props:
            raise dbus.exceptions.DBusException(
                "No such property", name="org.freedesktop.DBus.Error.InvalidArgs")
        return props[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._properties() if interface == WATCHER else {}


def main():
    return peer_bus.serve(WATCHER, Watcher)


if __name__ == "__main__":
    sys.exit(main())
