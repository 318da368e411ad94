#!/usr/bin/python3
"""Start-up time and memory of the running program, all its processes together.

Run it through scripts/bench_footprint.sh, which gives it a PID namespace and
a session bus of its own; this script starts its own virtual display. It
writes a few small DAISY books into a temporary download folder, starts the
program and measures:

  start-up      from starting the program to a main window that is shown
                and answers the screen reader (AT-SPI)
  list          PSS of the program and every process it started, with the
                books listed and no card
  welcome       the same with the welcome view showing (the books moved out
                of the folder, so the next scan empties the list)
  list again    the books moved back: the welcome view's browser is gone again

PSS is read from /proc/PID/smaps_rollup and summed over the program's
process tree; each figure is the median of five readings taken after the
program has been idle for a few seconds. The per-process lines show where
the memory sits.

Usage: bench_footprint.py path/to/KavreloMinnesKort [--books N] [--runs N]
"""
import argparse
import http.server
import threading
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y_books import write_book  # noqa: E402
from a11y_dump import start_program, wait_for  # noqa: E402
from desktop_session import start_display  # noqa: E402

APP_NAME = "KavreloMinnesKort"
SETTLE_S = 3.0


PAGE = ("<!DOCTYPE html><html lang='sv'><head><meta charset='utf-8'><title>Kavrelo Viziredova</title></head>"
        "<body style='font-family: sans-serif'><h1>Välkommen till Kavrelo Viziredova</h1>"
        "<p>Talböcker på minneskort med ett enda klick.</p><p><a href='/manual'>Manualen</a></p>"
        "</body></html>").encode()


def start_page_server(page=PAGE):
    """Serves the welcome page on a free local port; returns its address."""
    class PageHandler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), PageHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return "http://127.0.0.1:%d/viziredova" % server.server_address[1]


def children_of():
    """Maps every process id to the ids of its children."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold blanks and parentheses: the parent id
        # is the second field after the last ')'.
        ppid = int(stat[stat.rfind(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    return children


def process_tree(root):
    children = children_of()
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def pss_kb(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def describe(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            # Chromium's processes rewrite their command line as one string.
            args = f.read().replace(b"\0", b" ").split()
    except OSError:
        return "?"
    if not args:
        return "(ending)"
    name = os.path.basename(args[0].decode(errors="replace"))
    kind = [a.decode(errors="replace")[len("--type="):] for a in args if a.startswith(b"--type=")]
    return name + (" (%s)" % kind[0] if kind else "")


def measure(pid):
    """Median of five readings of the tree's summed PSS, in kB, and the last breakdown."""
    totals, breakdown = [], []
    for _ in range(5):
        breakdown = [(p, describe(p), pss_kb(p)) for p in process_tree(pid)]
        totals.append(sum(kb for _, _, kb in breakdown))
        time.sleep(0.2)
    return statistics.median(totals), breakdown


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == APP_NAME:
            return app
    return None


def window_answers():
    """True once the program's main window is shown and answers over AT-SPI."""
    try:
        app = find_app()
        if app is None:
            return False
        for i in range(app.childCount):
            frame = app.getChildAtIndex(i)
            if frame is not None and frame.getRole() == pyatspi.ROLE_FRAME \
                    and frame.getState().contains(pyatspi.STATE_SHOWING):
                return True
    except Exception:  # the program is still registering
        return False
    return False


def find_showing(acc, test, depth=0):
    if acc is None or depth > 14:
        return None
    try:
        if not acc.getState().contains(pyatspi.STATE_SHOWING) and depth > 0:
            return None
        if test(acc):
            return acc
        for i in range(acc.childCount):
            found = find_showing(acc.getChildAtIndex(i), test, depth + 1)
            if found is not None:
                return found
    except Exception:
        return None
    return None


def list_rows():
    table = find_showing(find_app(), lambda a: a.getRole() in (pyatspi.ROLE_TREE, pyatspi.ROLE_TABLE))
    try:
        return table.queryTable().nRows if table is not None else -1
    except Exception:
        return -1


def welcome_page_showing():
    """True once the welcome view shows the page: a web document on the
    accessibility bus (the browser program registers there on its own)."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.name == "KavreloWelcome" and find_showing(
                    app, lambda a: a.getRole() == pyatspi.ROLE_DOCUMENT_WEB):
                return True
        except Exception:
            continue
    return False


def report(label, total_kb, breakdown, goal=None):
    goal_text = "" if goal is None else " (goal at most %d MB)" % goal
    print("%-12s %7.1f MB PSS in %d processes%s" % (label, total_kb / 1024, len(breakdown), goal_text))
    for pid, name, kb in sorted(breakdown, key=lambda b: -b[2]):
        print("    %7.1f MB  %s" % (kb / 1024, name))


def wait_for_list_alone(pid, books):
    """Waits for the list to show the books and the program to run alone, then lets it settle."""
    if not wait_for(lambda: list_rows() >= books, 30):
        raise RuntimeError("the list did not show the books")
    if not wait_for(lambda: len(process_tree(pid)) == 1, 30):
        raise RuntimeError("the welcome view's browser did not end")
    time.sleep(SETTLE_S)


def run_once(program, books):
    home = tempfile.mkdtemp(prefix="kavrelo-footprint-")
    aside = os.path.join(home, "aside")
    os.makedirs(aside)
    downloads = os.path.join(home, "Downloads")
    os.makedirs(downloads)
    names = []
    for i in range(books):
        name = "bok-%02d.zip" % (i + 1)
        write_book(os.path.join(downloads, name), "MTM-%04d" % (2000 + i), "Bok %d" % (i + 1), "Författare", "", "")
        names.append(name)

    started = time.monotonic()
    proc = start_program(program, home, {"KAVRELO_WELCOME_PAGE": start_page_server()})
    result = {}
    try:
        if not wait_for(window_answers, 30):
            raise RuntimeError("the main window did not appear")
        result["startup"] = time.monotonic() - started
        # The welcome view shows until the first scan: its browser ends too.
        wait_for_list_alone(proc.pid, books)
        result["list"] = measure(proc.pid)

        for name in names:
            shutil.move(os.path.join(downloads, name), os.path.join(aside, name))
        if not wait_for(welcome_page_showing, 30):
            raise RuntimeError("the welcome view did not show")
        time.sleep(SETTLE_S)
        result["welcome"] = measure(proc.pid)

        for name in names:
            shutil.move(os.path.join(aside, name), os.path.join(downloads, name))
        wait_for_list_alone(proc.pid, books)
        result["again"] = measure(proc.pid)
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(home, ignore_errors=True)
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--books", type=int, default=4)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    program = os.path.abspath(args.program)

    xvfb, display = start_display("1280x900x24")
    os.environ["DISPLAY"] = display
    try:
        runs = [run_once(program, args.books) for _ in range(args.runs)]
    finally:
        xvfb.terminate()
        xvfb.wait()

    startups = sorted(r["startup"] for r in runs)
    print("start-up     %7.3f s median of %d (%s) (goal under 0.5 s)"
          % (statistics.median(startups), len(runs), ", ".join("%.3f" % s for s in startups)))
    last = runs[-1]
    report("list", *last["list"], goal=80)
    report("welcome", *last["welcome"])
    report("list again", *last["again"], goal=80)
    worst = max(max(r["list"][0], r["again"][0]) for r in runs)
    return 0 if worst <= 80 * 1024 else 1


if __name__ == "__main__":
    sys.exit(main())
