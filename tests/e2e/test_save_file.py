"""save_file through the real GTK save dialog, answered with keys pressed by xdotool.

The dialog starts in the Downloads folder of the test's own HOME, never in the program's
working folder; so pressing Enter at once saves under the suggested name right there, and what
the folder holds afterwards shows the name the dialog suggested.
"""

import os
import shutil
import subprocess

import pytest

from conftest import PROGRAM, wait_for, xdotool
from support_app import (MAIN_TITLE, app_session, focus_nothing, focus_window,  # noqa: F401
                         focused_window, home_env, mapped_windows, session_pid,
                         wait_page_ready, wait_window, window_of)

DIALOG = "Save File"

# Starts save_file with `count` bytes made in the page (pattern below), so that large files
# need not travel through WebDriver.
START_SAVE = """
const [key, name, count] = arguments;
window.__calls = window.__calls || {};
const slot = window.__calls[key] = {state: 'pending'};
const bytes = Array.from({length: count}, (_, i) => (i * 7 + 3) % 256);
window.__SHELL__.core.invoke('save_file', {name: name, bytes: bytes}).then(
  value => { slot.state = 'ok'; slot.value = value; },
  error => { slot.state = 'err'; slot.value = error; });
return true;
"""


def pattern(count):
    return bytes((i * 7 + 3) % 256 for i in range(count))


@pytest.fixture
def saving(app_session, home, tmp_path):
    folder = home / "Downloads"
    folder.mkdir()
    working = tmp_path / "working-folder"
    working.mkdir()
    session = app_session(cwd=working)
    wait_page_ready(session)
    yield session, folder
    assert list(working.iterdir()) == []


def start_save(session, key, name, count):
    assert session.execute(START_SAVE, key, name, count) is True


def open_dialog(display, pid):
    """The dialog's window, with the keyboard focus, once it is shown."""
    dialog = wait_window(display, DIALOG, pid, "the save dialog")
    focus_window(display, dialog)
    return dialog


def type_path(display, path):
    """Types a full path into the focused dialog's name field and presses Enter."""
    dialog = focused_window(display)
    xdotool(display, "key", "alt+n")  # the name field, where a full path may be typed too
    xdotool(display, "key", "ctrl+a")
    xdotool(display, "type", "--delay", "5", str(path))
    # The field's completion pop-up, when it shows, takes an Enter for itself; it closes when
    # the dialog loses the focus.
    focus_nothing(display)
    focus_window(display, dialog)
    xdotool(display, "key", "Return")


PASTE_BOX = """
const box = document.createElement('textarea');
box.id = 'paste-box';
document.body.appendChild(box);
box.focus();
return document.activeElement === box;
"""


def suggestion(session, display, pid, dialog):
    """The text of the dialog's name field, read by copying it into a text box of the page:
    the dialog's widgets offer no other way to read them from outside. Keys pressed while a
    loaded machine has not yet moved the focus can miss, and no dialog suggests an empty name,
    so an empty read is tried again."""
    def read():
        focus_window(display, dialog)
        xdotool(display, "key", "alt+n")  # the field's mnemonic ("_Name")
        xdotool(display, "key", "ctrl+a")
        xdotool(display, "key", "ctrl+c")
        main = wait_window(display, MAIN_TITLE, pid)
        focus_window(display, main)
        assert session.execute(PASTE_BOX) is True
        xdotool(display, "key", "ctrl+v")
        return session.execute(
            "const box = document.getElementById('paste-box'); const text = box.value;"
            " box.remove(); return text;")
    text = wait_for(read, "the dialog's name field to be copied", interval=0.5)
    focus_window(display, dialog)
    return text


@pytest.mark.parametrize("name, suggested", [
    ("a/b:c?.txt", "abc.txt"),
    ("report 12:30.md", "report 1230.md"),
    ('"*<>|\\x.bin', "x.bin"),
    ("..name. ", "name. "),
    ("../../.bashrc", "bashrc"),
    ("tab\there.txt", "tabhere.txt"),
    ("invoice_\u202efdp\u2066.exe\u0007", "invoice_fdp.exe"),
    ("Ünïcødé ✓ 😀.txt", "Ünïcødé ✓ 😀.txt"),
], ids=["slash-colon-question", "time", "all-the-rest", "dots-and-blank", "climbing-path",
        "tab", "bidi-and-bell", "unicode"])
def test_the_dialog_suggests_the_cleaned_name(saving, xvfb, name, suggested):
    session, folder = saving
    pid = session_pid(session)
    start_save(session, "save", name, 5)
    dialog = open_dialog(xvfb, pid)
    assert suggestion(session, xvfb, pid, dialog) == suggested
    xdotool(xvfb, "key", "Return")
    assert session.wait_outcome("save") == ("ok", None)
    # GTK itself drops trailing blanks from the name it accepts.
    assert [p.name for p in folder.iterdir()] == [suggested.rstrip(" ")]
    assert (folder / suggested.rstrip(" ")).read_bytes() == pattern(5)


def test_a_name_of_removed_characters_suggests_file(saving, xvfb):
    session, folder = saving
    pid = session_pid(session)
    start_save(session, "save", "???", 3)
    dialog = open_dialog(xvfb, pid)
    assert suggestion(session, xvfb, pid, dialog) == "file"
    xdotool(xvfb, "key", "Return")
    assert session.wait_outcome("save") == ("ok", None)
    assert [p.name for p in folder.iterdir()] == ["file"]


def test_the_dialog_belongs_to_the_main_window(saving, xvfb):
    session, folder = saving
    pid = session_pid(session)
    main = wait_window(xvfb, MAIN_TITLE, pid)
    start_save(session, "save", "a.txt", 1)
    dialog = open_dialog(xvfb, pid)
    shown = subprocess.run(["xprop", "-display", xvfb, "-id", str(dialog), "WM_TRANSIENT_FOR"],
                           capture_output=True, text=True, check=True).stdout
    # "WM_TRANSIENT_FOR(WINDOW): window id # 0x1c00007"
    assert int(shown.rsplit("#", 1)[1].strip(), 16) == main
    xdotool(xvfb, "key", "Escape")
    assert session.wait_outcome("save") == ("ok", None)


@pytest.mark.parametrize("count", [0, 256, 3 * 1024 * 1024 + 17], ids=["empty", "256", "3MiB"])
def test_a_typed_path_gets_exactly_the_bytes(saving, xvfb, tmp_path, count):
    session, folder = saving
    target = tmp_path / "elsewhere" / "out.bin"
    target.parent.mkdir()
    start_save(session, "save", "suggested.bin", count)
    open_dialog(xvfb, session_pid(session))
    type_path(xvfb, target)
    assert session.wait_outcome("save") == ("ok", None)
    assert target.read_bytes() == pattern(count)
    assert sorted(p.name for p in target.parent.iterdir()) == ["out.bin"], "no temporary file"
    assert list(folder.iterdir()) == []


def test_cancel_answers_null_and_writes_nothing(saving, xvfb, tmp_path):
    session, folder = saving
    start_save(session, "save", "kept.txt", 4)
    pid = session_pid(session)
    open_dialog(xvfb, pid)
    xdotool(xvfb, "key", "Escape")
    assert session.wait_outcome("save") == ("ok", None)
    assert window_of(xvfb, DIALOG, pid) is None
    assert list(folder.iterdir()) == []


def is_dialog(display, window):
    """Dialogs, not the pop-up of the name field's completion, which is mapped too."""
    kind = subprocess.run(["xprop", "-display", display, "-id", str(window),
                           "_NET_WM_WINDOW_TYPE"], capture_output=True, text=True).stdout
    return "_NET_WM_WINDOW_TYPE_DIALOG" in kind


def confirmation(display, pid, *known):
    """The replace-confirmation window: a further dialog of the program, with no title."""
    def find():
        others = [w for w in mapped_windows(display, pid)
                  if w not in known and is_dialog(display, w)]
        return others[0] if len(others) == 1 else None
    return wait_for(find, "the question whether to replace the file")


def test_an_existing_file_is_replaced_only_after_confirming(saving, xvfb, tmp_path):
    session, _ = saving
    pid = session_pid(session)
    main = wait_window(xvfb, MAIN_TITLE, pid)
    target = tmp_path / "existing.txt"
    target.write_bytes(b"the old content, longer than the new one")

    # Declined: the question closes, the dialog stays; cancelled then, nothing changes.
    start_save(session, "declined", "x.txt", 6)
    dialog = open_dialog(xvfb, pid)
    type_path(xvfb, target)
    question = confirmation(xvfb, pid, main, dialog)
    assert target.read_bytes() == b"the old content, longer than the new one"
    focus_window(xvfb, question)
    xdotool(xvfb, "key", "Escape")
    wait_for(lambda: question not in mapped_windows(xvfb, pid), "the question to close")
    assert session.outcome("declined")["state"] == "pending"
    focus_window(xvfb, dialog)
    xdotool(xvfb, "key", "Escape")
    assert session.wait_outcome("declined") == ("ok", None)
    assert target.read_bytes() == b"the old content, longer than the new one"

    # Confirmed: the file holds exactly the new bytes.
    start_save(session, "confirmed", "x.txt", 6)
    dialog = open_dialog(xvfb, pid)
    type_path(xvfb, target)
    question = confirmation(xvfb, pid, main, dialog)
    focus_window(xvfb, question)
    xdotool(xvfb, "key", "Return")  # "Replace" is the question's default
    assert session.wait_outcome("confirmed") == ("ok", None)
    assert target.read_bytes() == pattern(6)
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith(".existing")) == []


def test_two_saves_in_flight_each_have_a_dialog(saving, xvfb, tmp_path):
    session, _ = saving
    pid = session_pid(session)
    start_save(session, "one", "one.txt", 10)
    start_save(session, "two", "two.txt", 20)
    dialogs = wait_for(lambda: (lambda ws: ws if len(ws) == 2 else None)(
        mapped_windows(xvfb, pid, DIALOG)), "two save dialogs")
    focus_window(xvfb, dialogs[0])
    xdotool(xvfb, "key", "Escape")
    wait_for(lambda: len(mapped_windows(xvfb, pid, DIALOG)) == 1,
             "one dialog to close")
    focus_window(xvfb, dialogs[1])
    target = tmp_path / "chosen.bin"
    type_path(xvfb, target)
    assert session.wait_outcome("one") == ("ok", None)
    assert session.wait_outcome("two") == ("ok", None)
    assert target.read_bytes() in (pattern(10), pattern(20))


@pytest.mark.parametrize("args, key", [
    ({"bytes": []}, "name"),
    ({"name": "x.txt"}, "bytes"),
    ({"name": 3, "bytes": []}, "name"),
    ({"name": "x.txt", "bytes": [1, 256]}, "bytes"),
    ({"name": "x.txt", "bytes": [1, -1]}, "bytes"),
    ({"name": "x.txt", "bytes": [1.5]}, "bytes"),
    ({"name": "x.txt", "bytes": "AAEC"}, "bytes"),
    ({"name": "x.txt", "bytes": None}, "bytes"),
], ids=["no-name", "no-bytes", "name-number", "byte-256", "byte-negative", "byte-fraction",
        "bytes-text", "bytes-null"])
def test_bad_arguments_fail_without_a_dialog(saving, xvfb, args, key):
    session, folder = saving
    state, text = session.invoke("save_file", args)
    assert state == "err"
    assert text.startswith(f"invalid args `{key}` for command `save_file`: "), text
    if key not in args:
        assert text.endswith(f"command save_file missing required key {key}"), text
    assert window_of(xvfb, DIALOG, session_pid(session)) is None
    assert list(folder.iterdir()) == []


def unprivileged_program(tmp_path):
    """A launcher that runs the program without the rights that let root ignore file
    permissions; as another user the permissions apply anyway."""
    if os.geteuid() != 0:
        return PROGRAM
    if not shutil.which("setpriv"):
        pytest.skip("running as root and setpriv (util-linux) is missing: file permissions "
                    "would not stop the write")
    wrapper = tmp_path / "tessik-notes-unprivileged"
    wrapper.write_text(
        "#!/bin/sh\n"
        f"exec setpriv --bounding-set -dac_override,-dac_read_search,-fowner -- {PROGRAM} \"$@\"\n")
    wrapper.chmod(0o755)
    return wrapper


def test_a_read_only_folder_refuses_new_files_but_takes_a_writable_one_in_place(
        app_session, xvfb, tmp_path):
    folder = tmp_path / "read-only"
    folder.mkdir()
    existing = folder / "kept.txt"
    existing.write_bytes(b"old")
    folder.chmod(0o555)
    try:
        session = app_session(binary=unprivileged_program(tmp_path))
        wait_page_ready(session)
        pid = session_pid(session)
        # No temporary file can be made there: a new file is refused, while the existing,
        # writable file is rewritten in place.
        for key, target, outcome in [
                ("new", folder / "new.txt", ("err", "Permission denied (os error 13)")),
                ("over", existing, ("ok", None))]:
            start_save(session, key, "x.txt", 8)
            dialog = open_dialog(xvfb, pid)
            type_path(xvfb, target)
            if target.exists():
                main = wait_window(xvfb, MAIN_TITLE, pid)
                question = confirmation(xvfb, pid, main, dialog)
                focus_window(xvfb, question)
                xdotool(xvfb, "key", "Return")
            assert session.wait_outcome(key) == outcome
        assert sorted(p.name for p in folder.iterdir()) == ["kept.txt"]
        assert existing.read_bytes() == bytes((i * 7 + 3) % 256 for i in range(8))
    finally:
        folder.chmod(0o755)
