#!/usr/bin/python3
"""Starts the installed program and checks what a user would see of it.

Run it through scripts/package_check.sh after the package is installed. With
temporary XDG folders and an empty download folder it starts the program on a
virtual display of its own and checks that the main window shows on the
accessibility bus, that the welcome view's browser program runs from the
installed libexec folder, and that the autostart entry and the launcher entry
the program writes start the installed program. Exit code: problems found.

Usage: installed_check.py /usr/bin/KavreloMinnesKort
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y_dump import start_program, wait_for  # noqa: E402
from bench_footprint import process_tree, window_answers  # noqa: E402
from desktop_session import start_display  # noqa: E402


def exec_line(path):
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                if line.startswith("Exec="):
                    return line[len("Exec="):].strip()
    except OSError:
        return None
    return None


def main():
    program = sys.argv[1]
    problems = []
    xvfb, display = start_display("1280x900x24")
    os.environ["DISPLAY"] = display
    with tempfile.TemporaryDirectory(prefix="kavrelo-installed-") as home:
        proc = start_program(program, home)
        try:
            if not wait_for(window_answers, 30):
                problems.append("the main window did not show on the accessibility bus")
            browser = "/usr/libexec/kavrelo/KavreloWelcome"

            def browser_runs():
                for pid in process_tree(proc.pid):
                    try:
                        if os.readlink("/proc/%d/exe" % pid) == browser:
                            return True
                    except OSError:
                        pass
                return False

            if not wait_for(browser_runs, 15):
                problems.append("the welcome view did not start %s" % browser)
            quoted = '"%s"' % program
            entries = {
                "autostart": os.path.join(home, "config", "autostart", "Kavrelo Viziredova.desktop"),
                "launcher": os.path.join(home, "data", "applications", "KavreloMinnesKort.desktop"),
            }
            for name, path in entries.items():
                line = wait_for(lambda: exec_line(path), 10)
                print("%s entry: Exec=%s" % (name, line))
                if line is None or not line.startswith(quoted):
                    problems.append("the %s entry does not start %s" % (name, program))
        finally:
            proc.kill()
            proc.wait()
            xvfb.terminate()
            xvfb.wait()
    for p in problems:
        print("PROBLEM:", p)
    return len(problems)


if __name__ == "__main__":
    sys.exit(main())
