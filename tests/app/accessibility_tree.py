#!/usr/bin/python3
"""Reads the running window's accessibility tree over the real at-spi bus,
as a screen reader does, and checks that every control is named."""
import sys
import time

import pyatspi

EXPECTED = {
    # name: role names a screen reader may be given for it
    "Files to convert": {"tree", "tree table", "table", "list"},
    "Add BMP File(s)": {"push button", "button"},
    "Add All BMP File(s) In Folder": {"push button", "button"},
    "Clear List": {"push button", "button"},
    "Load Sample/Example Files": {"push button", "button"},
    "Save Option": {"panel", "grouping"},
    "Save results to this folder:": {"radio button"},
    "Output folder": {"text", "entry", "panel", "grouping"},
    "Choose output folder\u2026": {"push button", "button"},
    "Save results in folder of original file": {"radio button"},
    "Start Converting": {"push button", "button"},
    "Conversion progress": {"progress bar"},
}
NAMELESS_OK = {"scroll bar", "filler", "table column header", "column header", "header", "unknown"}


def find_window(timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is None:
                continue
            for child in app:
                if child is not None and child.name == "Fernhollow":
                    return child
        time.sleep(0.2)
    return None


def walk(node, depth=0):
    yield node, depth
    if node.getRoleName() in {"tree", "tree table", "table", "list"}:
        return  # the rows are the user's data
    for child in node:
        if child is not None:
            yield from walk(child, depth + 1)


def main():
    window = find_window(30)
    if window is None:
        print("no window named Fernhollow on the accessibility bus")
        return 1
    failures = []
    if window.getRoleName() not in {"frame", "window"}:
        failures.append(f"the window is read as {window.getRoleName()!r}")
    seen = {}
    for node, depth in walk(window):
        role = node.getRoleName()
        print(f"{'  ' * depth}{role}: {node.name!r}")
        if node is not window and not node.name and role not in NAMELESS_OK:
            failures.append(f"a {role} has no name")
        seen.setdefault(node.name, set()).add(role)
    for name, roles in EXPECTED.items():
        if name not in seen:
            failures.append(f"nothing is named {name!r}")
        elif not seen[name] & roles:
            failures.append(f"{name!r} is read as {sorted(seen[name])}, not one of {sorted(roles)}")
    progress = [n for n, _ in walk(window) if n.getRoleName() == "progress bar"]
    if progress:
        value = progress[0].queryValue()
        if not (value.minimumValue <= value.currentValue <= value.maximumValue) or value.maximumValue <= 0:
            failures.append("the progress bar has no usable value")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
