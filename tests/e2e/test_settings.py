"""The settings dialog inside the real program, against the real stand-in.

An Evernote file is imported through the dialog's own file input (WebDriver gives it the file,
as a person would pick it in the chooser, which WebKit never shows under automation), and the
export of every note is saved through the real GTK save dialog, answered with xdotool.
"""

import datetime
import zipfile

from conftest import wait_for, xdotool
from support_app import app_session, focus_window, home_env, session_pid, wait_window  # noqa: F401
from test_editor import SAVE, api, click, signed_in, stand_in, type_into  # noqa: F401

ENEX = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE en-export SYSTEM "http://xml.evernote.com/pub/evernote-export4.dtd">
<en-export export-date="20260101T000000Z" application="Evernote" version="10">
<note><title>Shopping list</title><content><![CDATA[<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE en-note SYSTEM "http://xml.evernote.com/pub/enml2.dtd"><en-note><div>Milk and bread</div></en-note>]]></content>
<created>20260101T100000Z</created><updated>20260102T100000Z</updated></note>
</en-export>
"""


def open_settings(session):
    click(session, "button.avatar")
    session.execute("[...document.querySelectorAll('.menu .menu-item')]"
                    ".find(item => item.textContent === 'Settings, import and export').id = 'settings-entry';")
    click(session, "#settings-entry")
    wait_for(lambda: session.execute(
        "return !!document.querySelector('dialog.settings[open]');"), "the settings dialog")


def import_line(session):
    return session.execute(
        "const p = document.querySelector('.import-out p'); return p ? [p.className, p.textContent] : null;")


def sidebar_notebooks(session):
    return session.execute(
        "return [...document.querySelectorAll('nav.side a[href^=\"#/notebook/\"] .side-label')]"
        ".map(label => label.textContent);")


def service_notebook_with_note(token, name):
    """The id of the service's notebook called `name` once a note is filed in it, else None."""
    page = api("GET", "/api/sync?since=0", token=token)
    ids = [entry["id"] for entry in page["notebooks"] if entry.get("f", {}).get("name", {}).get("v") == name]
    for note in page["notes"]:
        if note.get("f", {}).get("notebook", {}).get("v") in ids:
            return note["f"]["notebook"]["v"]
    return None


def test_an_evernote_file_chosen_in_settings_lands_in_a_new_notebook_and_syncs(
        app_session, stand_in, tmp_path):
    user = api("POST", "/test/users", {"email": "eve@example.com", "name": "Eve"})
    source = tmp_path / "Groceries.enex"
    source.write_text(ENEX)
    session = app_session()
    signed_in(session, user["token"])
    open_settings(session)
    assert session.execute(
        "return document.querySelector('dialog.settings select:last-of-type') &&"
        " [...document.querySelectorAll('dialog.settings select')].map(s => s.value);") == ["", "per-file"]
    type_into(session, 'dialog.settings input[type=file][accept=".enex"]', str(source))
    line = wait_for(lambda: import_line(session) if (import_line(session) or [""])[0] in ("good", "bad") else None,
                    "the import's result")
    assert line == ["good", " Imported 1 note and 0 files. They sync to your other devices when you're online."]
    wait_for(lambda: "Groceries" in sidebar_notebooks(session), "the new notebook in the sidebar")
    wait_for(lambda: service_notebook_with_note(user["token"], "Groceries"), "the notebook and its note on the service")


def test_export_all_writes_a_zip_through_the_save_dialog_and_no_worker_is_registered(
        app_session, stand_in, xvfb, home, tmp_path):
    user = api("POST", "/test/users", {"email": "max@example.com", "name": "Max"})
    folder = tmp_path / "save-here"
    folder.mkdir()
    session = app_session(cwd=folder)
    pid = session_pid(session)
    signed_in(session, user["token"])
    assert session.execute_async(
        "const done = arguments[arguments.length - 1];"
        "const workers = navigator.serviceWorker;"
        "if (!workers) { done('none'); return; }"
        "workers.getRegistration().then(found => done(found ? 'registered' : 'none'), e => done('none'));") == "none"
    session.execute("location.hash = '#/new';")
    wait_for(lambda: session.execute("return !!document.querySelector('.editor-panel .ed-title');"), "a new note")
    type_into(session, ".editor-panel .ed-title", "Packing list")
    session.execute("location.hash = '#/notes';")
    wait_for(lambda: not session.execute("return !!document.querySelector('.editor-panel');"), "the editor to close")

    open_settings(session)
    click(session, "dialog.settings section:nth-of-type(5) button")
    dialog = wait_window(xvfb, SAVE, pid, "the save dialog")
    focus_window(xvfb, dialog)
    xdotool(xvfb, "key", "Return")
    name = f"Tessik Notes {datetime.datetime.now(datetime.timezone.utc).date().isoformat()}.zip"
    # The dialog opens in the folder the shell chooses (the working folder or the home folder).
    saved = wait_for(lambda: next((place / name for place in (folder, home)
                                   if (place / name).exists() and zipfile.is_zipfile(place / name)), None),
                     f"the zip {name}")
    with zipfile.ZipFile(saved) as archive:
        names = archive.namelist()
    assert "notes.json" in names
    assert any(entry.endswith(".md") for entry in names), names


def test_turning_notifications_on_asks_nothing_on_the_desktop(app_session, stand_in):
    user = api("POST", "/test/users", {"email": "ann@example.com", "name": "Ann"})
    session = app_session()
    signed_in(session, user["token"])
    session.execute("window.__asked = 0; if (window.Notification) Notification.requestPermission = () => { window.__asked++; return Promise.resolve('denied'); };")
    open_settings(session)
    click(session, "dialog.settings section:nth-of-type(2) button")
    wait_for(lambda: session.execute(
        "return [...document.querySelectorAll('.toast span')].map(s => s.textContent);") ==
        ["Tessik Notes shows reminders while it's running (it keeps running in the tray)."],
        "the desktop's notification text")
    assert session.execute("return window.__asked;") == 0
