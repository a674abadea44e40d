# Prints the accessibility tree of the program named on the command line:
# one shown object a line, indented by depth, role and name; "*" marks the
# object with the focus.
import sys

import pyatspi


def walk(obj, depth):
    try:
        states = obj.getState()
        if depth > 1 and not states.contains(pyatspi.STATE_SHOWING):
            return
        mark = "*" if states.contains(pyatspi.STATE_FOCUSED) else " "
        print("%s%s%s \"%s\"" % (mark, "  " * depth, obj.getRoleName(), (obj.name or "").replace("\n", " ")))
        for i in range(obj.childCount):
            walk(obj.getChildAtIndex(i), depth + 1)
    except Exception:
        pass


desktop = pyatspi.Registry.getDesktop(0)
apps = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
app = next((a for a in apps if a is not None and sys.argv[1].lower() in (a.name or "").lower()), None)
if app is None:
    sys.exit("the program is not on the accessibility bus")
walk(app, 0)
