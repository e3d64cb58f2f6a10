#!/usr/bin/python3
"""A screen reader's view of a running program, through the AT-SPI bus (python3-pyatspi).

Run with Debian's own /usr/bin/python3, on the session bus and display the program uses:

  atspi-client.py APP dump
      prints every object of APP's windows, one a line, tab-separated:
      window, role, name, description, x, y, width, height (screen coordinates),
      states (comma-separated), actions (comma-separated), the names of the objects
      that label it (comma-separated)
  atspi-client.py APP focused
      prints the window and name of each showing object of APP that has the keyboard
      focus, one a line, tab-separated (an editable combo box and its text field both)
  atspi-client.py APP do NAME [ACTION]
      does ACTION (default: the first action) on the one showing object named NAME, as a
      screen reader's "activate" does; prints the action's name

APP is the application's name on the bus (lcdwall, lcdwall-wall). Exit status 0 on
success, 1 when APP, NAME or ACTION is not found, 2 on a usage error. Tabs and line
breaks inside texts are printed as \\t and \\n.
"""

import sys

import pyatspi

MAX_DEPTH = 30  # far deeper than any window here; bounds a malformed tree


def clean(text):
    return (text or "").replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")


def find_app(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            return app
    return None


def walk(obj, depth=0):
    if obj is None or depth > MAX_DEPTH:
        return
    yield obj
    for i in range(obj.childCount):
        yield from walk(obj.getChildAtIndex(i), depth + 1)


def states_of(obj):
    states = obj.getState()
    return [pyatspi.stateToString(s) for s in states.getStates()]


def actions_of(obj):
    try:
        action = obj.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def labels_of(obj):
    names = []
    for relation in obj.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            for i in range(relation.getNTargets()):
                names.append(relation.getTarget(i).name)
    return names


def windows(app):
    for i in range(app.childCount):
        window = app.getChildAtIndex(i)
        if window is not None:
            yield window


def dump(app):
    for window in windows(app):
        for obj in walk(window):
            try:
                extents = obj.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                box = (extents.x, extents.y, extents.width, extents.height)
            except NotImplementedError:
                box = (0, 0, 0, 0)
            fields = [window.name, obj.getRoleName(), obj.name, obj.description]
            fields = [clean(f) for f in fields] + [str(v) for v in box]
            fields.append(",".join(states_of(obj)))
            fields.append(",".join(clean(a) for a in actions_of(obj)))
            fields.append(",".join(clean(n) for n in labels_of(obj)))
            print("\t".join(fields))
    return 0


def focused(app):
    for window in windows(app):
        for obj in walk(window):
            states = states_of(obj)
            if "focused" in states and "showing" in states:
                print("\t".join(clean(f) for f in (window.name, obj.name)))
    return 0


def do(app, name, wanted):
    matches = [
        obj
        for window in windows(app)
        for obj in walk(window)
        if obj.name == name and "showing" in states_of(obj)
    ]
    if len(matches) != 1:
        print("%d showing objects named %r" % (len(matches), name), file=sys.stderr)
        return 1
    action = matches[0].queryAction()
    for i in range(action.nActions):
        if wanted is None or action.getName(i) == wanted:
            action.doAction(i)
            print(action.getName(i))
            return 0
    print("%r has no action %r" % (name, wanted), file=sys.stderr)
    return 1


def main(argv):
    commands = ("dump", "focused", "do")
    if len(argv) < 3 or argv[2] not in commands or (argv[2] == "do" and len(argv) < 4):
        print(__doc__, file=sys.stderr)
        return 2
    app = find_app(argv[1])
    if app is None:
        print("no application %r on the accessibility bus" % argv[1], file=sys.stderr)
        return 1
    if argv[2] == "dump":
        return dump(app)
    if argv[2] == "focused":
        return focused(app)
    return do(app, argv[3], argv[4] if len(argv) > 4 else None)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
