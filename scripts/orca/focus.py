# Gives the keyboard focus to the first shown object of the program whose
# name starts with the text given (and whose role is the one given, if any):
# a fixed place to start pressing keys from.
# usage: focus.py PROGRAM NAME [ROLE]
import sys

import pyatspi


def find(obj, name, role, depth=0):
    try:
        if depth > 1 and not obj.getState().contains(pyatspi.STATE_SHOWING):
            return None
        if (obj.name or "").startswith(name) and (not role or obj.getRoleName() == role) \
                and obj.getState().contains(pyatspi.STATE_FOCUSABLE):
            return obj
        for i in range(obj.childCount):
            found = find(obj.getChildAtIndex(i), name, role, depth + 1)
            if found:
                return found
    except Exception:
        pass
    return None


desktop = pyatspi.Registry.getDesktop(0)
apps = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
app = next((a for a in apps if a is not None and sys.argv[1].lower() in (a.name or "").lower()), None)
if app is None:
    sys.exit("the program is not on the accessibility bus")
target = find(app, sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "")
if target is None:
    sys.exit("nothing named %r to focus" % sys.argv[2])
try:
    target.queryComponent().grabFocus()
except Exception:
    action = target.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("setFocus", "SetFocus"):
            action.doAction(i)
