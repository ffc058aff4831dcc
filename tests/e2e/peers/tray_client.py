#!/usr/bin/python3
"""Reads a registered tray item and its menu, and clicks menu entries, over D-Bus.

As a module:
    item = TrayItem(address, service, path)
    item.properties()        # the org.kde.StatusNotifierItem properties
    item.menu()              # [MenuEntry, ...] of the top level, in order
    item.click("Quit ...")   # sends the "clicked" event to the entry with that label

As a command, with the watcher's log to find the item:
    tray_client.py --address ADDRESS --log FILE properties|menu
    tray_client.py --address ADDRESS --log FILE click LABEL
"""

import argparse
import json
import sys
import time
from dataclasses import asdict, dataclass

import dbus

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
PROPERTIES = "org.freedesktop.DBus.Properties"


@dataclass
class MenuEntry:
    id: int
    label: str
    type: str          # "standard" or "separator"
    toggle_type: str   # "", "checkmark" or "radio"
    toggle_state: int  # 1 on, 0 off, -1 none
    enabled: bool
    visible: bool


def _plain(value):
    """dbus-python values as plain Python ones."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(value)
    if isinstance(value, (dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32,
                          dbus.UInt64, dbus.Byte)):
        return int(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, dbus.Array):
        return [_plain(v) for v in value]
    if isinstance(value, dbus.Struct):
        return tuple(_plain(v) for v in value)
    if isinstance(value, dbus.Dictionary):
        return {_plain(k): _plain(v) for k, v in value.items()}
    return value


def _entry(node):
    entry_id, props, _children = node
    props = {str(k): _plain(v) for k, v in props.items()}
    # Missing properties take the defaults the menu protocol gives them.
    return MenuEntry(
        id=int(entry_id),
        label=props.get("label", ""),
        type=props.get("type", "standard"),
        toggle_type=props.get("toggle-type", ""),
        toggle_state=props.get("toggle-state", -1),
        enabled=props.get("enabled", True),
        visible=props.get("visible", True),
    )


class TrayItem:
    def __init__(self, address, service, path):
        self.bus = dbus.bus.BusConnection(address)
        self.service = service
        self.path = path

    def properties(self):
        obj = self.bus.get_object(self.service, self.path, introspect=False)
        return _plain(obj.GetAll(ITEM, dbus_interface=PROPERTIES))

    def _menu_object(self):
        return self.bus.get_object(self.service, self.properties()["Menu"], introspect=False)

    def menu(self):
        _revision, root = self._menu_object().GetLayout(
            0, -1, [], dbus_interface=MENU, signature="iias")
        return [_entry(child) for child in root[2]]

    def click(self, label):
        entries = [e for e in self.menu() if e.label == label]
        if len(entries) != 1:
            raise LookupError(f"{len(entries)} menu entries labelled {label!r}")
        self._menu_object().Event(
            entries[0].id, "clicked", dbus.Int32(0), int(time.time()),
            dbus_interface=MENU, signature="isvu")


def registered(log_path):
    """The registrations the watcher has logged, oldest first."""
    try:
        with open(log_path, encoding="utf-8") as log:
            return [json.loads(line) for line in log if line.endswith("\n")]
    except FileNotFoundError:
        return []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--log", required=True, help="the watcher's registration log")
    parser.add_argument("command", choices=["properties", "menu", "click"])
    parser.add_argument("label", nargs="?")
    args = parser.parse_args()
    items = registered(args.log)
    if not items:
        print("no item registered", file=sys.stderr)
        return 1
    item = TrayItem(args.address, items[-1]["service"], items[-1]["path"])
    if args.command == "properties":
        print(json.dumps(item.properties(), indent=2))
    elif args.command == "menu":
        print(json.dumps([asdict(e) for e in item.menu()], indent=2))
    else:
        item.click(args.label)
    return 0


if __name__ == "__main__":
    sys.exit(main())
