#!/usr/bin/python3
"""The main program beside a heavy welcome page, against a plain one.

Run it through scripts/bench_welcome_load.sh, which gives it a PID namespace
and a session bus of its own; this script starts its own virtual display.
With an empty download folder the program shows its welcome view, whose page
a local server gives: once a plain page (a heading, a paragraph, a link),
once a page of --links links that loads itself again every --reload-ms ms.
For each it prints, for the main program alone (not its browser program):

  ticks      CPU clock ticks used over --seconds seconds, the page showing
             (100 a second is one core fully busy)
  memory     its resident memory (RSS) and PSS at the end of that time
  settings   from pressing the settings button (over AT-SPI, as a screen
             reader does) to the settings dialog answering on AT-SPI

Usage: bench_welcome_load.py path/to/KavreloMinnesKort [--links N] [--reload-ms MS] [--seconds S]
"""
import argparse
import os
import shutil
import sys
import tempfile
import threading
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y_dump import start_program, wait_for  # noqa: E402
from bench_footprint import (PAGE, find_app, find_showing, pss_kb, start_page_server, welcome_page_showing,  # noqa: E402
                             window_answers)
from desktop_session import start_display  # noqa: E402

SETTLE_S = 3.0
SETTINGS_TIMEOUT_S = 60
SETTINGS_TITLE = "Kavrelo Viziredova - Inställningar"


def heavy_page(links, reload_ms):
    # Short links in one paragraph, so that the page's reading stays within
    # what the browser program passes on (256 kB; 6,500 links take 233 kB).
    anchors = "".join("<a href='/%d'>x</a> " % i for i in range(links))
    return ("<!DOCTYPE html><html lang='sv'><head><meta charset='utf-8'><title>Kavrelo Viziredova</title></head>"
            "<body><h1>Välkommen</h1><p>%s</p><script>setTimeout(function () { location.reload(); }, %d);"
            "</script></body></html>" % (anchors, reload_ms)).encode()


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def settings_button():
    return find_showing(find_app(), lambda a: a.name == "Inställningar" and a.getRole() in (
        pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON))


def settings_seconds(button, timeout):
    """Presses the settings button and times until the dialog answers; None after the time-out."""
    started = time.monotonic()

    def press():
        try:
            button.queryAction().doAction(0)
        except Exception:  # the dialog is modal: the call gets no answer until it closes
            pass

    threading.Thread(target=press, daemon=True).start()

    def dialog_answers():
        try:
            app = find_app()
            for i in range(app.childCount if app else 0):
                window = app.getChildAtIndex(i)
                if window is not None and window.name == SETTINGS_TITLE and \
                        window.getState().contains(pyatspi.STATE_SHOWING):
                    return True
        except Exception:  # a busy program leaves the question unanswered
            pass
        return False

    if not wait_for(dialog_answers, timeout):
        return None
    return time.monotonic() - started


def run_once(program, page, seconds):
    home = tempfile.mkdtemp(prefix="kavrelo-welcome-load-")
    proc = start_program(program, home, {"KAVRELO_WELCOME_PAGE": start_page_server(page)})
    try:
        if not wait_for(window_answers, 30):
            raise RuntimeError("the main window did not appear")
        # Found while the program is still idle: a busy one may not answer
        # the many questions the search asks.
        button = wait_for(settings_button, 30)
        if button is None:
            raise RuntimeError("no settings button")
        if not wait_for(welcome_page_showing, 60):
            raise RuntimeError("the welcome view did not show")
        time.sleep(SETTLE_S)
        before = cpu_ticks(proc.pid)
        time.sleep(seconds)
        ticks = cpu_ticks(proc.pid) - before
        rss, pss = rss_kb(proc.pid), pss_kb(proc.pid)
        opened = settings_seconds(button, SETTINGS_TIMEOUT_S)
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(home, ignore_errors=True)
    return ticks, rss, pss, opened


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--links", type=int, default=6500)
    parser.add_argument("--reload-ms", type=int, default=1500)
    parser.add_argument("--seconds", type=int, default=20)
    args = parser.parse_args()
    program = os.path.abspath(args.program)

    xvfb, display = start_display("1280x900x24")
    os.environ["DISPLAY"] = display
    ticks_per_s = os.sysconf("SC_CLK_TCK")
    try:
        pages = [("plain page", PAGE),
                 ("%d links, reloaded every %d ms" % (args.links, args.reload_ms), heavy_page(args.links, args.reload_ms))]
        for label, page in pages:
            ticks, rss, pss, opened = run_once(program, page, args.seconds)
            settings = "in %5.2f s" % opened if opened is not None else "not within %d s" % SETTINGS_TIMEOUT_S
            print("%-34s %5d of %d ticks in %d s, RSS %6.1f MB, PSS %6.1f MB, settings dialog %s"
                  % (label, ticks, ticks_per_s * args.seconds, args.seconds, rss / 1024, pss / 1024, settings),
                  flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
