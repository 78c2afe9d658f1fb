#!/usr/bin/env python3
"""Reads the commit graph as a screen reader does: through AT-SPI, from the
desktop's accessibility tree, the list box named "Commit history graph" and
its rows (role, name, position, set size, selected). Prints one JSON object.

    atspi_graph.py SECONDS   (how long to wait for the rows to appear)
"""

import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def find(node, want, depth=0):
    if node is None or depth > 80:
        return None
    try:
        if want(node):
            return node
        for i in range(node.get_child_count()):
            found = find(node.get_child_at_index(i), want, depth + 1)
            if found is not None:
                return found
    except GLib.Error:
        # An object (or a short-lived application) that went away while being read.
        return None
    return None


def is_graph(node):
    return node.get_role() == Atspi.Role.LIST_BOX and node.get_name() == "Commit history graph"


def row(node):
    attrs = node.get_attributes() or {}
    states = node.get_state_set()
    return {
        "role": node.get_role_name(),
        "name": node.get_name(),
        "posinset": attrs.get("posinset"),
        "setsize": attrs.get("setsize"),
        "selected": states.contains(Atspi.StateType.SELECTED),
    }


def main():
    deadline = time.monotonic() + float(sys.argv[1])
    graph = None
    apps = []
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        apps = []
        for i in range(desktop.get_child_count()):
            try:
                apps.append(desktop.get_child_at_index(i).get_name())
            except GLib.Error:
                pass
        graph = find(desktop, is_graph)
        if graph is not None and find(graph, lambda n: n.get_role() == Atspi.Role.LIST_ITEM) is not None:
            break
        time.sleep(0.5)
    if graph is None:
        print(json.dumps({"error": "no list box named Commit history graph", "apps": apps}))
        return
    # The window selects a row a moment after its rows appear (and a loaded
    # machine makes that moment long): read them until one is selected.
    while True:
        rows = read_rows(graph)
        if any(r["selected"] for r in rows) or time.monotonic() >= deadline:
            break
        time.sleep(0.5)
    print(json.dumps({"apps": apps, "rows": rows}))


def read_rows(graph):
    # The rows sit in the list's scrolled band (generic containers between).
    rows = []
    pending = [graph.get_child_at_index(i) for i in range(graph.get_child_count())]
    while pending:
        node = pending.pop(0)
        if node is None:
            continue
        try:
            if node.get_role() == Atspi.Role.LIST_ITEM:
                rows.append(row(node))
            else:
                pending.extend(node.get_child_at_index(i) for i in range(node.get_child_count()))
        except GLib.Error:
            continue
    return rows


main()
