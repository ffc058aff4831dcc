"""Start at login through the tray's "Start when I sign in" entry."""

import os
import shutil
from pathlib import Path

from conftest import PRODUCT, PROGRAM, menu_entry, require_program, visible_windows, wait_for

LOGIN = "Start when I sign in"


def entry_text(exec_value):
    return ("[Desktop Entry]\nType=Application\nVersion=1.0\n"
            f"Name={PRODUCT}\nComment={PRODUCT} startup script\n"
            f"Exec={exec_value}\nStartupNotify=false\nTerminal=false")


def login_state(item):
    return menu_entry(item, LOGIN).toggle_state


def test_toggle_writes_and_removes_the_entry_under_home(launch, tray_host, home, app_env):
    entry = home / ".config" / "autostart" / f"{PRODUCT}.desktop"
    elsewhere = Path(app_env["XDG_CONFIG_HOME"])
    assert elsewhere != home / ".config"
    launch()
    item = tray_host.wait_item()
    assert login_state(item) == 0

    item.click(LOGIN)
    wait_for(lambda: entry.exists() and login_state(item) == 1, "the entry and the mark")
    assert entry.read_text() == entry_text(f"{os.path.realpath(PROGRAM)} --hidden")
    assert not (elsewhere / "autostart").exists()

    item.click(LOGIN)
    wait_for(lambda: not entry.exists() and login_state(item) == 0, "the entry to go")


def test_entry_deleted_by_hand_is_written_again(launch, tray_host, home):
    entry = home / ".config" / "autostart" / f"{PRODUCT}.desktop"
    launch()
    item = tray_host.wait_item()
    item.click(LOGIN)
    wait_for(lambda: entry.exists() and login_state(item) == 1, "the entry and the mark")

    entry.unlink()
    item.click(LOGIN)  # still checked; the registration is gone, so it is made again
    wait_for(entry.exists, "the entry to be written again")
    wait_for(lambda: login_state(item) == 1, "the mark to stay checked")


def test_path_with_a_space_is_quoted_in_the_entry(launch, tray_host, home, tmp_path):
    require_program()
    copy = tmp_path / "My Apps" / "tessik-notes"
    copy.parent.mkdir()
    shutil.copy2(PROGRAM, copy)
    entry = home / ".config" / "autostart" / f"{PRODUCT}.desktop"
    launch(program=copy)
    item = tray_host.wait_item()
    item.click(LOGIN)
    wait_for(entry.exists, "the entry")
    assert entry.read_text() == entry_text(f'"{copy}" --hidden')


def test_unwritable_folder_leaves_the_entry_unchecked(launch, tray_host, home, xvfb):
    (home / ".config").mkdir()
    (home / ".config" / "autostart").write_text("a file where the folder should be")
    app = launch("--hidden")
    item = tray_host.wait_item()
    item.click(LOGIN)
    # The menu's events are handled in order, so once "Open" has shown the window the login
    # click has been handled too.
    item.click("Open Tessik Notes")
    wait_for(lambda: visible_windows(xvfb, pid=app.pid, name=PRODUCT), "the main window")
    assert login_state(item) == 0


def test_each_click_toggles_once(launch, tray_host, home, xvfb):
    # Three clicks in a row end enabled: a click that changed the mark by itself, or a mark
    # change that counted as another click, would end elsewhere.
    entry = home / ".config" / "autostart" / f"{PRODUCT}.desktop"
    app = launch("--hidden")
    item = tray_host.wait_item()
    for _ in range(3):
        item.click(LOGIN)
    item.click("Open Tessik Notes")  # handled after the three, in order
    wait_for(lambda: visible_windows(xvfb, pid=app.pid, name=PRODUCT), "the main window")
    assert entry.exists()
    assert login_state(item) == 1
