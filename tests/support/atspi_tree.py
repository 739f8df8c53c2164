#!/usr/bin/python3
"""Prints the accessibility tree of one running program as a screen reader reads it, through
the AT-SPI registry on the accessibility bus.

usage: atspi_tree.py PID

Finds the application whose process is PID and prints one line per node, depth first:
    <depth>\t<role>\t<showing 0|1>\t<name>
Names have their line breaks and tabs replaced by spaces. Exits 2 when no such application is
registered within the time given, 1 on any other failure.
"""

import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def find_application(pid, deadline):
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:  # an application that went away meanwhile
                continue
        time.sleep(0.2)
    return None


def clean(text):
    return " ".join((text or "").replace("\t", " ").splitlines())


def walk(node, depth, out):
    # GTK's tree is a tree, but a faulty child link must not make this loop for ever.
    if depth > 60:
        return
    states = node.get_state_set()
    showing = 1 if states.contains(Atspi.StateType.SHOWING) else 0
    out.append(f"{depth}\t{node.get_role_name()}\t{showing}\t{clean(node.get_name())}")
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, depth + 1, out)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 1
    Atspi.init()
    app = find_application(int(sys.argv[1]), time.monotonic() + 30)
    if app is None:
        print(f"no application with process {sys.argv[1]} on the accessibility bus", file=sys.stderr)
        return 2
    out = []
    walk(app, 0, out)
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
