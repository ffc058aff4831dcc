"""The real program as a screen reader on Linux reads it: through the accessibility bus.

The bus runs in the test's private session bus (support_a11y.py) and the objects and events are
read with pyatspi's Atspi, as Orca reads them. The stand-in is test_boot's, with its https
identity pages, so that a sign-in can go through the sign-in window. Keys are real key presses
(xdotool) into the program's focused window, except in the identity service's own page.
"""

import urllib.error
import urllib.request

from conftest import TIMEOUT, wait_for, xdotool
from support_a11y import a11y_bus, a11y_env, find_all, find_one, focused, plain, screen_reader  # noqa: F401
from support_app import (MAIN_TITLE, app_session, focus_window, home_env,  # noqa: F401
                         reload_signed_in, session_pid, wait_page_ready, wait_window)
from test_boot import EMAIL, NAME, NOTES, PASSWORD, post, sign_in_in_the_window, stand_in, text_of  # noqa: F401

MAX_TABS = 60


def app_window(session, xvfb):
    window = wait_window(xvfb, MAIN_TITLE, session_pid(session))
    focus_window(xvfb, window)
    return window


def dom_focus(session):
    """The focused element as the page has it: [tag, its name or text], or 'nothing'."""
    return session.execute(
        "const a = document.activeElement;"
        "if (!a || a === document.body || a === document.documentElement) return 'nothing';"
        "return [a.tagName.toLowerCase(), a.getAttribute('aria-label') || a.textContent.trim()];")


def bus_focus(reader):
    """[role, name] of what the bus last said took the focus, as a screen reader follows it."""
    gained = [event for event in reader.events()
              if event["type"] == "object:state-changed:focused" and event["detail1"] == 1]
    return gained and [gained[-1]["role"], gained[-1]["name"]]


def press(session, xvfb, key):
    """One real key press; returns once the page has handled it (its focus or state may change
    later, which the caller waits for)."""
    xdotool(xvfb, "key", key)
    # A round trip through the page: the key's events have been dispatched before this runs.
    session.execute("return 1;")


def tab_to(session, reader, xvfb, role, name):
    """Presses Tab until the element named so has the focus, then waits for the bus to say so."""
    for _ in range(MAX_TABS):
        before = dom_focus(session)
        press(session, xvfb, "Tab")
        now = wait_for(lambda: (lambda f: f if f != before else None)(dom_focus(session)),
                       f"Tab to move the focus from {before}")
        if now != "nothing" and now[1] == name:
            wait_for(lambda: bus_focus(reader) == [role, name], f"the bus to say {role} {name!r} has the focus")
            return
    raise AssertionError(f"{MAX_TABS} Tabs never reached {role} {name!r}")


def status_text(reader):
    region = find_one(reader.page(), role="status bar")
    return region and plain(region[0]["text"])


def new_note(session, title):
    session.execute("location.hash = '#/new';")
    wait_for(lambda: session.execute("return !!document.querySelector('.editor-panel .ed-title');"),
             "the editor of a new note")
    session.execute("""
        const title = document.querySelector('.editor-panel textarea.ed-title');
        title.value = arguments[0];
        title.dispatchEvent(new Event('input', { bubbles: true }));
        document.querySelector('.editor-panel .editor-backdrop').click();
    """, title)
    wait_for(lambda: session.execute(
        "return [...document.querySelectorAll('article.card')].some(card => card.getAttribute('aria-label') === arguments[0]);",
        title), f"the card of {title!r}")


def known_on_service(session):
    token = session.execute("return localStorage.getItem('tessik-notes-token');")
    noteid = session.execute("return document.querySelector('article.card').dataset.id;")
    request = urllib.request.Request(f"{NOTES}/api/notes/{noteid}", headers={"Authorization": f"Bearer {token}"})
    try:
        with urllib.request.urlopen(request, timeout=TIMEOUT):
            return True
    except urllib.error.HTTPError:
        return False


def signed_in_by_token(app_session, a11y_env):
    user = post("/test/users", {"email": EMAIL, "password": PASSWORD, "name": NAME})
    session = app_session(env=a11y_env)
    reload_signed_in(session, user["token"])
    wait_for(lambda: session.execute(
        "const b = document.querySelector('button.sync'); return !!b && b.dataset.state === 'synced';"),
        "the app shell after its first sync")
    return session


def test_signing_in_and_binning_from_the_editor_with_the_keyboard_leave_the_focus_somewhere(
        app_session, a11y_env, screen_reader, stand_in, xvfb):
    post("/test/users", {"email": EMAIL, "password": PASSWORD, "name": NAME})
    session = app_session(env=a11y_env)
    wait_page_ready(session)
    pid = session_pid(session)
    wait_for(lambda: text_of(session, ".signin-card h1") == "Your notes, everywhere", "the sign-in screen")
    app_window(session, xvfb)
    tab_to(session, screen_reader, xvfb, "push button", "Sign in with Tessik ID")
    press(session, xvfb, "Return")

    # The identity service's page is filled in by WebDriver: it is not the app's.
    sign_in_in_the_window(session, xvfb, pid)

    # The page reloads signed in; the keyboard starts at the view's heading.
    wait_for(lambda: text_of(session, "button.avatar") == "AL", "the app shell after the reload")
    wait_for(lambda: dom_focus(session) == ["h1", "Notes"], "the focus on the view's heading")
    wait_for(lambda: bus_focus(screen_reader) == ["heading", "Notes"], "the bus to say the heading has the focus")

    new_note(session, "First")
    new_note(session, "Second")
    app_window(session, xvfb)
    # The newest comes first: "Second", then "First".
    tab_to(session, screen_reader, xvfb, "article", "Second")
    press(session, xvfb, "Return")
    wait_for(lambda: session.execute("return !!document.querySelector('.editor-panel .ed-tools');"), "the editor")
    # The note opened is announced: the body's focus reaches the bus before its caret does.
    wait_for(lambda: bus_focus(screen_reader) == ["entry", "Note text"], "the focus in the note's body")

    tab_to(session, screen_reader, xvfb, "combo box", "More")
    more = find_one(screen_reader.page(), role="combo box", name="More",
                    where=lambda node: "focused" in node["states"])[0]
    assert more["attrs"].get("haspopup") == "menu" and "expanded" not in more["states"], more
    press(session, xvfb, "Return")
    wait_for(lambda: bus_focus(screen_reader) == ["menu item", "Turn into a checklist"], "the More menu")
    page = screen_reader.page()
    assert find_one(page, role="menu", name="More") is not None, "the menu is named by its button"
    # WebKitGTK puts no expanded state on a button that opens a pop-up; the page says it.
    assert session.execute(
        "return document.querySelector('.editor-panel button[aria-label=More]').getAttribute('aria-expanded');") == "true"

    # Up from the first entry goes round to the last.
    press(session, xvfb, "Up")
    wait_for(lambda: bus_focus(screen_reader) == ["menu item", "Move to the bin"], "Move to the bin")
    press(session, xvfb, "Return")
    wait_for(lambda: not session.execute("return !!document.querySelector('.editor-panel');"), "the editor to close")
    # The binned note's card went: the focus goes to the card after it.
    wait_for(lambda: dom_focus(session) == ["article", "First"], "the focus on the next card")
    wait_for(lambda: bus_focus(screen_reader) == ["article", "First"], "the bus to say the next card has the focus")
    wait_for(lambda: status_text(screen_reader) == "Note moved to the bin", "the toast said in the status region")


def test_the_search_count_is_the_status_regions_text_and_its_change_reaches_the_bus(
        app_session, a11y_env, screen_reader, stand_in):
    session = signed_in_by_token(app_session, a11y_env)
    new_note(session, "Shopping")
    region = wait_for(lambda: find_one(screen_reader.page(), role="status bar"), "the status region on the bus")[0]
    assert region["attrs"].get("live") == "polite", region["attrs"]
    mark = screen_reader.mark()
    session.execute("""
        const search = document.querySelector('.search-wrap input');
        search.value = 'shop';
        search.dispatchEvent(new Event('input', { bubbles: true }));
    """)
    wait_for(lambda: status_text(screen_reader) == "1 note found.", "the count said in the status region")
    # A screen reader hears of it: an object added inside the live region.
    wait_for(lambda: [event for event in screen_reader.events(mark)
                      if event["type"] == "object:children-changed:add" and event["role"] == "status bar"],
             "children-changed on the status region")


def test_the_share_boxes_list_their_two_choices_and_the_chosen_one(app_session, a11y_env, screen_reader, stand_in):
    session = signed_in_by_token(app_session, a11y_env)
    new_note(session, "Plan")
    # Sharing asks for a note the service has.
    wait_for(lambda: session.execute(
        "return document.querySelector('button.sync')?.dataset.state === 'synced' &&"
        " !!document.querySelector('article.card') && !document.querySelector('.editor-panel');"), "the note synced")
    wait_for(lambda: known_on_service(session), "the note on the service")
    session.execute("document.querySelector('article.card').click();")
    wait_for(lambda: session.execute(
        "return !!document.querySelector('.editor-panel .ed-tools button[title=\"Share\"]');"), "the editor")
    session.execute("document.querySelector('.editor-panel .ed-tools button[title=\"Share\"]').click();")
    wait_for(lambda: session.execute("return !!document.querySelector('dialog[open] select');"), "the Share dialog")

    def choices(name):
        found = find_one(screen_reader.page(), role="combo box", name=name)
        if found is None:
            return None
        items = [item for menu in found[0]["children"] for item in menu["children"]]
        return [(item["name"], "selected" in item["states"]) for item in items]

    wait_for(lambda: choices("What they can do") == [("Can edit", True), ("Can view", False)],
             "the invitation's box with its choices, 'Can edit' chosen")

