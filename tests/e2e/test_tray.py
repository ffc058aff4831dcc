"""The tray icon as a desktop tray sees it: registration, properties and the menu."""

import struct
from pathlib import Path

import dbus

from conftest import PRODUCT, menu_entry, visible_windows, wait_for

LOGIN = "Start when I sign in"


def menu_shape(item):
    return [(e.label, e.type, e.toggle_type, e.toggle_state, e.enabled, e.visible)
            for e in item.menu()]


def expected_menu(login_checked):
    item = ("standard", "", -1, True, True)
    separator = ("", "separator", "", -1, True, True)
    return [
        ("Open Tessik Notes", *item),
        ("New note (Ctrl+Alt+N)", *item),
        ("New checklist", *item),
        separator,
        (LOGIN, "standard", "checkmark", 1 if login_checked else 0, True, True),
        separator,
        ("Quit Tessik Notes", *item),
    ]


def png_size(path):
    data = Path(path).read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG"
    return struct.unpack(">II", data[16:24])


def test_tray_registers_with_its_menu_and_icon(launch, tray_host):
    launch()
    item = tray_host.wait_item()
    assert menu_shape(item) == expected_menu(login_checked=False)
    props = item.properties()
    assert props["Id"] == "main"
    assert props["Status"] == "Active"
    assert props["Title"] == PRODUCT
    assert png_size(props["IconName"]) == (32, 32)


def test_login_entry_starts_checked_when_the_entry_exists(launch, tray_host, home):
    entry = home / ".config" / "autostart" / f"{PRODUCT}.desktop"
    entry.parent.mkdir(parents=True)
    entry.write_text("[Desktop Entry]\nType=Application\nExec=/somewhere/else --hidden\n")
    launch()
    item = tray_host.wait_item()
    assert menu_shape(item) == expected_menu(login_checked=True)


def test_hidden_start_has_the_tray_and_open_brings_the_window(launch, tray_host, xvfb):
    app = launch("--hidden")
    item = tray_host.wait_item()
    assert visible_windows(xvfb, pid=app.pid, name=PRODUCT) == []
    item.click("Open Tessik Notes")
    wait_for(lambda: visible_windows(xvfb, pid=app.pid, name=PRODUCT), "the main window to show")


def test_quit_ends_the_program_with_status_0(launch, tray_host):
    app = launch()
    item = tray_host.wait_item()
    try:
        item.click("Quit Tessik Notes")
    except dbus.exceptions.DBusException:
        pass  # the program may be gone before it answers the click
    assert app.wait() == 0
