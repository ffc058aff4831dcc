"""Screenshots of the reminder, sharing, history, export and settings screens in the real program
(WebKitGTK under Xvfb, through WebKitWebDriver, against the stand-in with a few people and notes).

Run it through pytest, in a private network namespace like the e2e tests (it uses the stand-in's
fixed ports), as root from the checkout:

    unshare -n sh -c 'ip link set lo up && ip route add default dev lo &&
      SHOTS=/tmp/shots SHOT_WIDTH=700 SHOT_DARK=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider tools/screens.py'

SHOTS is the folder for the PNGs (default /tmp/tessik-screens), SHOT_WIDTH the window's width
(default 1200; 760 or less is the narrow layout), SHOT_DARK set gives the desktop a dark theme,
which the page follows through prefers-color-scheme, SHOT_RESTART set starts the program a second
time on the same home before the first screenshot, so that every note is read back from its
store. It looks; it checks nothing.
"""
import base64, datetime, os, sys, time
from pathlib import Path
REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))
import pytest
from conftest import *  # noqa
from conftest import wait_for
from support_app import app_session, home_env, wait_page_ready  # noqa
from test_notes import call, card_ids, pulled_notes, signed_in, stand_in, yjs  # noqa

OUT = Path(os.environ.get("SHOTS", "/tmp/tessik-screens"))

def doc_updates(title, days):
    """Incremental updates: the first gives title and first paragraph, each later adds one."""
    return yjs("""
const [title, days] = input
const doc = new Y.Doc()
const out = []
let sv = Y.encodeStateVector(doc)
days.forEach((lines, i) => {
  doc.transact(() => {
    if (i === 0) doc.getText('title').insert(0, title)
    const body = doc.getXmlFragment('body')
    for (const line of lines) {
      const p = new Y.XmlElement('paragraph')
      body.insert(body.length, [p])
      p.insert(0, [new Y.XmlText(line)])
    }
  })
  out.push(Buffer.from(Y.encodeStateAsUpdate(doc, sv)).toString('base64'))
  sv = Y.encodeStateVector(doc)
})
console.log(JSON.stringify(out))
""", title, days)

def push(token, note_id, update, colour="default", reminder=None, new=True):
    stamp = 1_000
    f = {}
    if new:
        f = {"kind": {"v": "note", "t": stamp}, "colour": {"v": colour, "t": stamp},
             "notebook": {"v": None, "t": stamp}, "binned": {"v": False, "t": stamp}}
    if reminder:
        f["reminder"] = {"v": reminder, "t": stamp}
    r = call("POST", "/api/sync", {"notebooks": [], "notes": [{"id": note_id, "f": f, "u": {}, "updates": [update]}]}, token=token)
    assert not r.get("errors"), r

def iso(dt):
    return dt.astimezone(datetime.timezone.utc).isoformat().replace("+00:00", "Z")

IDS = {k: f"00000000-0000-4000-8000-00000000000{i}" for i, k in enumerate("ABCDEF", 1)}

def shoot(session, name):
    # Fonts loaded and two frames drawn, then a moment for transitions: this only takes pictures.
    session.execute_async("const done = arguments[0]; document.fonts.ready.then(() => "
                          "requestAnimationFrame(() => requestAnimationFrame(() => done(true))));")
    time.sleep(0.6)
    data = session._call("GET", "/screenshot")
    OUT.mkdir(parents=True, exist_ok=True)
    (OUT / f"{name}.png").write_bytes(base64.b64decode(data))

def js(session, script, *args):
    return session.execute(script, *args)

def until(session, script, what, *args):
    return wait_for(lambda: session.execute(script, *args), what)

def open_note(session, key, extra=""):
    js(session, "location.hash = arguments[0];", f"#/note/{IDS[key]}")
    until(session, "return !!document.querySelector('.editor-panel .ProseMirror')" + extra + ";", f"the editor on {key}")


def to_notes(session):
    js(session, "location.hash = '#/notes';")
    until(session, "return !document.querySelector('.editor-panel');", "the editor to close")


def close_dialog(session):
    js(session, "document.querySelector('dialog[open] .dlg-head button[title=\"Close\"]').click();")


def reminder_box(session, button, name):
    session.click_element(button)
    until(session, "return !!document.querySelector('.menu .reminder-box');", "the reminder box")
    shoot(session, name)
    esc(session)
    until(session, "return !document.querySelector('.menu');", "the reminder box to close")


def esc(session):
    js(session, "document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));")

@pytest.mark.parametrize("width", [int(os.environ.get("SHOT_WIDTH", "1200"))])
def test_screens(app_session, home_env, stand_in, width):
    env = dict(home_env)
    if os.environ.get("SHOT_DARK"):
        env["GTK_THEME"] = "Adwaita:dark"
    ada = call("POST", "/test/users", {"email": "ada@example.com", "name": "Ada Lovelace"})
    bee = call("POST", "/test/users", {"email": "bee@example.com", "name": "Bee Keeper"})
    cy = call("POST", "/test/users", {"email": "cy.longname-surname@example.org", "name": "Cyrus Featherstonehaugh-Marjoribanks"})
    dee = call("POST", "/test/users", {"email": "dee@example.com", "name": "Dee"})
    phone = call("POST", "/test/sessions", {"sub": ada["sub"], "device": "Phone"})
    now = datetime.datetime.now().astimezone()
    # A: a note with a few days of history and a reminder tomorrow.
    days = [["Flights booked for the 12th."], ["Hotel near the river, three nights."], ["Tram 28 on the first morning."], ["Pastéis de nata in Belém."]]
    ups = doc_updates("Trip to Lisbon", days)
    real = int(time.time() * 1000)
    call("POST", "/test/clock", {"at": real - 4 * 86_400_000})
    tomorrow = (now + datetime.timedelta(days=1)).replace(hour=9, minute=0, second=0, microsecond=0)
    push(phone["token"], IDS["A"], ups[0], "teal", {"at": iso(tomorrow), "repeat": "weekly"})
    for i, u in enumerate(ups[1:], 1):
        call("POST", "/test/clock", {"at": real - (4 - i) * 86_400_000})
        push(phone["token"], IDS["A"], u, new=False)
    call("POST", "/test/clock", {"at": real})
    # B: a reminder in the past.
    yesterday = (now - datetime.timedelta(days=1)).replace(hour=18, minute=30, second=0, microsecond=0)
    push(phone["token"], IDS["B"], doc_updates("Pay the rent", [["Standing order failed last month."]])[0], "default",
         {"at": iso(yesterday), "repeat": "none"})
    # C: shared by Ada with Bee (editor), Cy (viewer), Dee (pending).
    push(phone["token"], IDS["C"], doc_updates("Garden plan", [["Tomatoes along the south wall.", "Beans by the shed."]])[0], "green")
    for person, role in ((bee, "editor"), (cy, "viewer"), (dee, "editor")):
        call("POST", f"/api/notes/{IDS['C']}/share", {"email": person["email"], "role": role}, token=ada["token"])
    for person in (bee, cy):
        inv = call("GET", "/api/invites", token=person["token"])[0]
        call("POST", f"/api/invites/{inv['id']}/accept", token=person["token"])
    # D: Bee's note, Ada a viewer.
    push(bee["token"], IDS["D"], doc_updates("Bee's recipes", [["Honey cake: 200 g honey, 3 eggs."]])[0], "yellow")
    call("POST", f"/api/notes/{IDS['D']}/share", {"email": ada["email"], "role": "editor"}, token=bee["token"])
    call("POST", f"/api/notes/{IDS['D']}/share", {"email": cy["email"], "role": "viewer"}, token=bee["token"])
    # F: Bee's note, Ada a viewer.
    push(bee["token"], IDS["F"], doc_updates("Bee's reading list", [["The Hive and the Honey Bee."]])[0], "blue")
    call("POST", f"/api/notes/{IDS['F']}/share", {"email": ada["email"], "role": "viewer"}, token=bee["token"])
    inv = [i for i in call("GET", "/api/invites", token=ada["token"]) if i["title"] == "Bee's reading list"][0]
    call("POST", f"/api/invites/{inv['id']}/accept", token=ada["token"])
    inv = [i for i in call("GET", "/api/invites", token=ada["token"]) if i["title"] == "Bee's recipes"][0]
    call("POST", f"/api/invites/{inv['id']}/accept", token=ada["token"])
    # E: Bee invites Ada, left pending: the banner.
    push(bee["token"], IDS["E"], doc_updates("Hive inspection rota with a rather long title for wrapping", [["Saturdays."]])[0])
    call("POST", f"/api/notes/{IDS['E']}/share", {"email": ada["email"], "role": "editor"}, token=bee["token"])

    session = app_session(env=env)
    wait_page_ready(session)
    session.set_size(width, 820)
    session = signed_in(lambda **kw: session, env, ada)
    until(session, "return arguments[0].every(id => document.querySelector(`article.card[data-id='${id}']`));",
          "cards", [IDS[k] for k in "ABCD"])
    until(session, "return !!document.querySelector('.banner');", "the banner")
    if os.environ.get("SHOT_RESTART"):
        # Started again on the same home: every note is read back from the store.
        session.delete()
        session = app_session(env=env)
        wait_page_ready(session)
        session.set_size(width, 820)
        until(session, "return arguments[0].every(id => document.querySelector(`article.card[data-id='${id}']`));",
              "cards after the restart", [IDS[k] for k in "ABCD"])
        until(session, "return !!document.querySelector('.banner');", "the banner after the restart")
    shoot(session, "01-grid-banner")
    # Reminder box from the card.
    reminder_box(session, f"article.card[data-id='{IDS['A']}'] button[title='Remind me']", "02-reminder-box-card")
    # Editor with chip, and its reminder box.
    open_note(session, "A")
    shoot(session, "03-editor-chip")
    reminder_box(session, ".editor-panel button[title='Remind me']", "04-reminder-box-editor")
    # Note menu with history/export entries.
    session.click_element(".editor-panel button[title='More']")
    until(session, "return !!document.querySelector('.menu');", "more menu")
    shoot(session, "05-note-menu")
    js(session, "[...document.querySelectorAll('.menu .menu-item')].find(i => i.textContent.includes('Earlier versions')).click();")
    until(session, "return document.querySelectorAll('dialog[open] .version').length >= 2;", "versions")
    shoot(session, "06-history")
    js(session, "document.querySelectorAll('dialog[open] .version')[1].click();")
    until(session, "return !!document.querySelector('dialog[open] .version-text, dialog[open] .version-preview button');", "version preview")
    shoot(session, "07-history-picked")
    close_dialog(session)
    to_notes(session)
    # Past reminder in the editor.
    open_note(session, "B")
    shoot(session, "08-editor-past-chip")
    js(session, "location.hash = '#/reminders';")
    until(session, "return !document.querySelector('.editor-panel') && document.querySelectorAll('main article.card').length >= 2;", "reminders view")
    shoot(session, "09-reminders-view")
    # Share dialog as the owner.
    open_note(session, "C")
    session.click_element(".editor-panel button[title='Share']")
    until(session, "return document.querySelectorAll('dialog[open] .person').length >= 4;", "share dialog")
    shoot(session, "10-share-owner")
    js(session, "document.querySelector('dialog[open] .dlg-body').scrollTop = 1e6;")
    shoot(session, "10b-share-owner-scrolled")
    close_dialog(session)
    open_note(session, "D", " && !document.querySelector('dialog[open]')")
    shoot(session, "11-editor-non-owner")
    session.click_element(".editor-panel button[title='Share']")
    until(session, "return document.querySelectorAll('dialog[open] .person').length >= 2;", "share dialog viewer")
    shoot(session, "12-share-non-owner")
    close_dialog(session)
    to_notes(session)
    open_note(session, "F")
    shoot(session, "14-editor-viewer")
    to_notes(session)
    # Settings, every section.
    session.click_element("button.avatar")
    js(session, "[...document.querySelectorAll('.menu .menu-item')].find(i => i.textContent === 'Settings, import and export').click();")
    until(session, "return !!document.querySelector('dialog.settings[open]') && !document.querySelector('dialog.settings .set-block .muted')?.textContent.startsWith('Loading');", "settings")
    n = js(session, "return document.querySelectorAll('dialog.settings section').length;")
    for i in range(n):
        js(session, "document.querySelectorAll('dialog.settings section')[arguments[0]].scrollIntoView({block: 'start'});", i)
        shoot(session, f"13-settings-{i}")
