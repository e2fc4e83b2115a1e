#!/usr/bin/python3
"""Reads the running program's accessibility tree over the real at-spi bus,
as a screen reader does: the error box it opens with, then the window. Every
control is named, once; each button's shortcut is its key binding; each row
is named by its whole path; and nothing the reader is told is showing lies
outside its window. The paths the list should hold are the arguments."""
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
    "Output folder choice": {"panel", "grouping"},
    "Output folder": {"text", "entry"},
    "Choose output folder\u2026": {"push button", "button"},
    "Save results in folder of original file": {"radio button"},
    "Start Converting": {"push button", "button"},
    "Conversion progress": {"progress bar"},
}
KEY_BINDINGS = {
    "Add BMP File(s)": "Ctrl+O",
    "Add All BMP File(s) In Folder": "Ctrl+Shift+O",
    "Clear List": "Ctrl+Shift+Del",
    "Load Sample/Example Files": "Ctrl+E",
    "Choose output folder\u2026": "Ctrl+B",
    "Start Converting": "Ctrl+Return",
}
NAMELESS_OK = {"scroll bar", "filler", "table column header", "column header", "header", "unknown"}
ROWS = {"table cell", "tree item", "list item"}


def find_top(name, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if app is None:
                continue
            for child in app:
                if child is not None and child.name == name and child.getState().contains(pyatspi.STATE_SHOWING):
                    return child
        time.sleep(0.2)
    return None


def walk(node, depth=0):
    yield node, depth
    for child in node:
        if child is not None:
            yield from walk(child, depth + 1)


def extents(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def inside(inner, outer):
    x, y, w, h = inner
    ox, oy, ow, oh = outer
    return ox <= x and oy <= y and x + w <= ox + ow and y + h <= oy + oh


def showing_inside(top, failures):
    """Every object said to be showing lies within its window."""
    frame = extents(top)
    for node, _ in walk(top):
        if node is top or not node.getState().contains(pyatspi.STATE_SHOWING):
            continue
        if not inside(extents(node), frame):
            failures.append(f"{node.getRoleName()} {node.name!r} is showing at {extents(node)}, "
                            f"outside its window at {frame}")


def key_binding(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return None
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click"):
            return action.getKeyBinding(i)
    return None


def check_error_box(failures):
    box = find_top("Application Error", 30)
    if box is None:
        failures.append("the program did not open with its error box")
        return
    nodes = [n for n, _ in walk(box)]
    images = [n for n in nodes if n.getRoleName() in ("image", "icon")]
    if not images:
        failures.append("the error box shows no picture")
    for image in images:
        if image.name != "Warning":
            failures.append(f"the error box's picture is named {image.name!r}, not 'Warning'")
    showing_inside(box, failures)
    ok = [n for n in nodes if n.getRoleName() in ("push button", "button") and n.name == "OK"]
    if not ok:
        failures.append("the error box has no OK button")
        return
    action = ok[0].queryAction()
    action.doAction([action.getName(i) for i in range(action.nActions)].index("Press"))


def check_window(paths, failures):
    window = find_top("Fernhollow", 30)
    if window is None:
        failures.append("no window named Fernhollow on the accessibility bus")
        return
    if window.getRoleName() not in {"frame", "window"}:
        failures.append(f"the window is read as {window.getRoleName()!r}")

    # The list holds the named files once the window has taken them in.
    deadline = time.time() + 30
    while True:
        rows = [n.name for n, _ in walk(window) if n.getRoleName() in ROWS]
        if len(rows) >= len(paths) or time.time() > deadline:
            break
        time.sleep(0.2)
    if rows != paths:
        failures.append(f"the rows are named {rows}, not by their paths {paths}")

    seen = {}
    for node, depth in walk(window):
        role = node.getRoleName()
        print(f"{'  ' * depth}{role}: {node.name!r}")
        if role in ROWS:
            continue  # the user's data, checked above
        if node is not window and not node.name and role not in NAMELESS_OK:
            failures.append(f"a {role} has no name")
        if node.name:
            seen.setdefault(node.name, []).append(role)
    for name, roles in seen.items():
        if len(roles) > 1:
            failures.append(f"{len(roles)} objects are named {name!r}: {roles}")
    for name, roles in EXPECTED.items():
        if name not in seen:
            failures.append(f"nothing is named {name!r}")
        elif not set(seen[name]) & roles:
            failures.append(f"{name!r} is read as {seen[name]}, not one of {sorted(roles)}")
    for node, _ in walk(window):
        if node.name in KEY_BINDINGS and node.getRoleName() in ("push button", "button"):
            binding = key_binding(node)
            if binding != KEY_BINDINGS[node.name]:
                failures.append(f"{node.name!r} has the key binding {binding!r}, not {KEY_BINDINGS[node.name]!r}")
    showing_inside(window, failures)

    progress = [n for n, _ in walk(window) if n.getRoleName() == "progress bar"]
    if progress:
        value = progress[0].queryValue()
        if not (value.minimumValue <= value.currentValue <= value.maximumValue) or value.maximumValue <= 0:
            failures.append("the progress bar has no usable value")


def main():
    failures = []
    check_error_box(failures)
    check_window(sys.argv[1:], failures)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
