"""Reads the program's accessible objects as a screen reader on Linux does, through AT-SPI.

Runs as its own process, on the session bus named by --address (where org.a11y.Bus answers
with the accessibility bus), so that each test reads the bus of its own program. It keeps every
event a screen reader listens to, and answers one JSON request per line on stdin with one JSON
line on stdout:

    {"op": "tree", "app": NAME}   the web page of the application NAME as nested objects
                                  {"role", "name", "description", "states", "attrs", "text",
                                   "value", "children"}; null while there is none
    {"op": "events", "since": N}  the events heard from the Nth on, each {"type", "role",
                                  "name", "detail1", "detail2", "data", "path"}, where path
                                  (of a focus event only) is the roles and names from the page
                                  down to the source

"ready" is printed once the listeners are registered.
"""

import argparse
import json
import os
import signal
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

EVENTS = (
    "object:text-changed:insert", "object:text-changed:delete", "object:children-changed:add",
    "object:children-changed:remove", "object:state-changed:focused", "object:text-caret-moved",
    "object:state-changed:expanded", "object:selection-changed", "object:property-change:accessible-name",
)
# Deeper than any page the tests draw, so that a loop in a broken tree still ends.
DEPTH_LIMIT = 80


def safe(call, default=None):
    try:
        return call()
    except GLib.Error:
        return default


def text_of(node):
    text = safe(node.get_text_iface)
    if text is None:
        return None
    return safe(lambda: Atspi.Text.get_text(text, 0, Atspi.Text.get_character_count(text)))


def value_of(node):
    value = safe(node.get_value_iface)
    if value is None:
        return None
    return safe(lambda: Atspi.Value.get_current_value(value))


def states_of(node):
    state_set = safe(node.get_state_set)
    if state_set is None:
        return []
    return sorted(Atspi.StateType(s).value_nick for s in state_set.get_states())


def describe(node, depth=0):
    children = []
    if depth < DEPTH_LIMIT:
        for index in range(safe(node.get_child_count, 0)):
            child = safe(lambda: node.get_child_at_index(index))
            if child is not None:
                children.append(describe(child, depth + 1))
    return {
        "role": safe(node.get_role_name, ""),
        "name": safe(node.get_name, ""),
        "description": safe(node.get_description, ""),
        "states": states_of(node),
        "attrs": safe(node.get_attributes, {}) or {},
        "text": text_of(node),
        "value": value_of(node),
        "children": children,
    }


def find_document(node, depth=0):
    if safe(node.get_role_name) == "document web":
        return node
    if depth >= DEPTH_LIMIT:
        return None
    for index in range(safe(node.get_child_count, 0)):
        child = safe(lambda: node.get_child_at_index(index))
        found = child is not None and find_document(child, depth + 1)
        if found:
            return found
    return None


def page_of(app_name):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = safe(lambda: desktop.get_child_at_index(index))
        if app is None or safe(app.get_name) != app_name:
            continue
        # Read afresh: the page changes under the cache between two requests.
        app.clear_cache()
        document = find_document(app)
        if document is not None:
            return document
    return None


def path_of(node):
    steps = []
    while node is not None and len(steps) < DEPTH_LIMIT:
        role = safe(node.get_role_name, "")
        steps.append([role, safe(node.get_name, "")])
        if role in ("document web", "application"):
            break
        node = safe(node.get_parent)
    return list(reversed(steps))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    args = parser.parse_args()
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = args.address
    Atspi.init()
    heard = []

    def on_event(event):
        source = event.source
        data = event.any_data
        heard.append({
            "type": event.type,
            "role": safe(source.get_role_name, "") if source else "",
            "name": safe(source.get_name, "") if source else "",
            "detail1": event.detail1,
            "detail2": event.detail2,
            "data": data if isinstance(data, (str, int, float, bool)) or data is None else None,
            # Walking up costs a call per step: only for the focus, which the tests follow.
            "path": path_of(source) if source and event.type.startswith("object:state-changed:focused") else [],
        })

    listener = Atspi.EventListener.new(on_event)
    for kind in EVENTS:
        listener.register(kind)

    def answer(request):
        if request["op"] == "tree":
            page = page_of(request["app"])
            return describe(page) if page is not None else None
        if request["op"] == "events":
            return heard[request.get("since", 0):]
        raise ValueError(f"unknown request {request!r}")

    loop = GLib.MainLoop()

    def on_input(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        try:
            reply = {"ok": answer(json.loads(line))}
        except Exception as error:  # the test sees what went wrong
            reply = {"error": repr(error)}
        sys.stdout.write(json.dumps(reply) + "\n")
        sys.stdout.flush()
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
    for sig in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, loop.quit)
    print("ready", flush=True)
    loop.run()
    del listener  # held until here: the events stop with it
    return 0


if __name__ == "__main__":
    sys.exit(main())
