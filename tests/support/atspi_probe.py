#!/usr/bin/python3
"""Reads a program's accessibility tree through AT-SPI, as a screen reader does.

Started with the program's process id; answers one JSON line for each command line:
  tree                 every object: role, name, states, depth
  text NAME            the text of the object named NAME
  selection NAME       its selection [start, end] (or []) and caret offset
  press NAME           runs its first action (Press); answers once the call returned
"""
import json
import sys

import pyatspi


def application(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def walk(node, depth=0):
    yield node, depth
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def find(app, name):
    for node, _ in walk(app):
        if node.name == name:
            return node
    raise LookupError(f"no object named {name!r}")


def states(node):
    s = node.getState()
    return sorted(pyatspi.stateToString(state) for state in s.getStates())


def answer(app, line):
    verb, _, name = line.partition(" ")
    if verb == "tree":
        return [{"role": node.getRoleName(), "name": node.name, "states": states(node),
                 "depth": depth} for node, depth in walk(app)]
    node = find(app, name)
    if verb == "text":
        text = node.queryText()
        return {"text": text.getText(0, -1), "count": text.characterCount}
    if verb == "selection":
        text = node.queryText()
        selection = list(text.getSelection(0)) if text.getNSelections() > 0 else []
        return {"selection": selection, "caret": text.caretOffset,
                "selected": text.getText(*selection) if selection else ""}
    if verb == "press":
        action = node.queryAction()
        return {"pressed": bool(action.doAction(0)), "action": action.getName(0)}
    raise ValueError(f"unknown command {verb!r}")


def main():
    pid = int(sys.argv[1])
    app = None
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            app = app or application(pid)
            if app is None:
                raise LookupError("the program is not on the accessibility bus")
            reply = {"ok": True, "result": answer(app, line)}
        except Exception as error:  # the test reads the message
            reply = {"ok": False, "error": f"{type(error).__name__}: {error}"}
        print(json.dumps(reply), flush=True)


if __name__ == "__main__":
    main()
