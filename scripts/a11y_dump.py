#!/usr/bin/python3
"""Starts the program and prints its accessibility tree as a screen reader sees it.

Run it through scripts/a11y_check.sh, which gives it a display and a session
bus of its own. It starts the program with temporary XDG folders and a
download folder, waits for the program to appear on the accessibility bus,
prints every object (role, name, description, states) indented by depth, and
then checks that every button and every focusable control has a name, and
that every tool button also has a description. The exit code is the number
of problems found (0 when all is well).

Usage: a11y_dump.py [path/to/KavreloMinnesKort]
"""
import os
import subprocess
import sys
import tempfile
import time

import pyatspi

APP_NAME = "KavreloMinnesKort"
BUTTON_ROLES = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON}


def start_program(program, home, extra_env=None, quiet=True):
    for sub in ("config", "data", "cache", "Downloads", "runtime"):
        os.makedirs(os.path.join(home, sub), exist_ok=True)
    os.chmod(os.path.join(home, "runtime"), 0o700)
    with open(os.path.join(home, "config", "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOWNLOAD_DIR="%s"\n' % os.path.join(home, "Downloads"))
    env = dict(os.environ)
    env.update({
        "HOME": home,
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
        "GSETTINGS_BACKEND": "memory",
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
    })
    # The welcome view's browser engine refuses its sandbox as root.
    if os.geteuid() == 0:
        env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
    env.update(extra_env or {})
    # The tree is exported only from a real display.
    env.pop("QT_QPA_PLATFORM", None)
    output = subprocess.DEVNULL if quiet else None
    return subprocess.Popen([program], env=env, stdout=output, stderr=output)


def wait_for(condition, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    return None


def find_app(timeout=15.0):
    desktop = pyatspi.Registry.getDesktop(0)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == APP_NAME and app.childCount > 0:
                return app
        time.sleep(0.05)
    return None


def state_names(acc):
    states = acc.getState().getStates()
    return [pyatspi.stateToString(s) for s in states]


def walk(acc, depth, problems, in_tool_bar=False):
    role = acc.getRole()
    states = state_names(acc)
    if "showing" not in states and depth > 1:
        return
    name, desc = acc.name or "", acc.description or ""
    print("%s[%s] %r%s  {%s}" % ("  " * depth, acc.getRoleName(), name,
                                 (" - %r" % desc) if desc else "", ",".join(states)))
    tool_bar = in_tool_bar or name == "Verktygsfält"
    if role in BUTTON_ROLES or "focusable" in states:
        if not name.strip() and role not in (pyatspi.ROLE_FRAME, pyatspi.ROLE_FILLER):
            problems.append("no name: %s at depth %d" % (acc.getRoleName(), depth))
    if tool_bar and role in BUTTON_ROLES and not desc.strip():
        problems.append("tool button without description: %r" % name)
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            walk(child, depth + 1, problems, tool_bar)


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else "build/KavreloMinnesKort"
    with tempfile.TemporaryDirectory(prefix="kavrelo-a11y-") as home:
        proc = start_program(os.path.abspath(program), home)
        try:
            app = find_app()
            if app is None:
                print("the program did not appear on the accessibility bus")
                return 1
            time.sleep(0.5)  # let the window finish its first layout
            problems = []
            walk(app, 0, problems)
            for p in problems:
                print("PROBLEM:", p)
            print("%d problem(s)" % len(problems))
            return len(problems)
        finally:
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()


if __name__ == "__main__":
    sys.exit(main())
