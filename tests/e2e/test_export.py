"""Export of one note in the real program: the note's menu, the real GTK save dialog answered
with keys pressed by xdotool, and the file it wrote read back as a zip.

The path is typed into the dialog, so the test finds the file where it chose to put it, wherever
the dialog starts.
"""

import zipfile

from conftest import wait_for
from support_app import app_session, home_env, session_pid  # noqa: F401
from test_notes import call, card_ids, signed_in, stand_in, title_update  # noqa: F401
from test_save_file import open_dialog, type_path

NOTE_ID = "5b0c8a52-3f1e-4d7a-9c2b-6e8f1a2b3c4d"


def test_export_this_note_saves_a_zip_through_the_save_dialog(app_session, home_env, stand_in, xvfb, tmp_path):
    user = call("POST", "/test/users", {"email": "ada@example.com", "name": "Ada Lovelace"})
    stamp = 1_000
    entry = {
        "id": NOTE_ID,
        "f": {"kind": {"v": "note", "t": stamp}, "colour": {"v": "default", "t": stamp},
              "notebook": {"v": None, "t": stamp}, "binned": {"v": False, "t": stamp}},
        "u": {"pinned": {"v": False, "t": stamp}, "archived": {"v": False, "t": stamp},
              "tags": {"v": ["a", "b"], "t": stamp}},
        "updates": [title_update("Café plan: 12")],
    }
    other = call("POST", "/test/sessions", {"sub": user["sub"], "device": "Phone"})
    session = signed_in(app_session, home_env, user)
    wait_for(lambda: session.execute("return document.querySelector('button.sync')?.dataset.state;") == "synced",
             "the first sync to end")
    call("POST", "/api/sync", {"notebooks": [], "notes": [entry]}, token=other["token"])
    wait_for(lambda: NOTE_ID in card_ids(session), "the note's card")

    session.execute("""
        document.querySelector(`article.card[data-id="${arguments[0]}"] button[title="More"]`).click();
    """, NOTE_ID)
    wait_for(lambda: session.execute("""
        return [...document.querySelectorAll('.menu .menu-item')].some(item => item.textContent === 'Export this note');
    """), "the note's menu")
    session.execute("""
        [...document.querySelectorAll('.menu .menu-item')].find(item => item.textContent === 'Export this note').click();
    """)

    target = tmp_path / "chosen" / "export.zip"
    target.parent.mkdir()
    open_dialog(xvfb, session_pid(session))
    type_path(xvfb, target)
    wait_for(lambda: target.exists() and zipfile.is_zipfile(target), "the zip at the chosen place")

    with zipfile.ZipFile(target) as archive:
        assert archive.testzip() is None
        assert archive.namelist() == ["Café plan 12.md", "Café plan 12.html"]
        markdown = archive.read("Café plan 12.md").decode("utf-8")
    assert markdown.startswith('---\ntitle: "Café plan: 12"\n')
    assert 'tags: ["a","b"]\n' in markdown
    assert "\n# Café plan: 12\n" in markdown
