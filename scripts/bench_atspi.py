#!/usr/bin/python3
"""How quickly the program answers a screen reader while it copies a book to a card.

Started by bench/bench_copy (root, inside a PID namespace of its own:
`unshare -pf --mount-proc --kill-child`) with a card that is already mounted
(scripts/slow_card.sh). It starts a virtual display, a session bus and a
window manager, writes one book of --book-mb MB into a temporary download
folder, presents the card folder through a made-up sysfs tree and mount
table (KAVRELO_SYSFS_ROOT / KAVRELO_MOUNTINFO), starts the program and
copies by keyboard as a user would (Ctrl+G, then Return for "Nej" to the
question about emptying the card). While the copy runs it asks the program
over AT-SPI, in a loop, for the progress bar's value and for the window's
children (their number and each one's name), each question on its own,
with the cache switched off so that every question reaches the program.
It prints the 50th and 95th percentile and the largest of the answer times.

Usage: bench_atspi.py PROGRAM --card FOLDER --majmin MAJ:MIN [--book-mb MB] [--card-mbps N] [--home DIR]
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import Atspi

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from a11y_dump import find_app, start_program, wait_for  # noqa: E402
from cards_demo import FakeSysfs, card_buttons, walk, write_book  # noqa: E402
from desktop_session import start_display, start_session_bus  # noqa: E402
import slow_card  # noqa: E402

TITLE = "Hemsöborna"


def find(app, role, name=None):
    for node, _ in walk(app):
        try:
            if node.getRoleName() == role and (name is None or (node.name or "").startswith(name)):
                return node
        except Exception:
            pass
    return None


def find_showing(app, role):
    node = find(app, role)
    return node if node is not None and node.getState().contains(pyatspi.STATE_SHOWING) else None


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def measure(app, window, card, timeout):
    """Asks the program in a loop until the copy is over; returns the answer times (s) and the copy's time."""
    times = []

    def timed(question):
        start = time.monotonic()
        try:
            answer = question()
        except Exception:
            answer = None
        times.append((time.monotonic() - start, start - started))
        return answer

    # Every book chosen (Ctrl+A), then the copy's start.
    for k in ("ctrl+a", "ctrl+g"):
        subprocess.run(["xdotool", "key", k], check=False)
        time.sleep(0.3)
    started = time.monotonic()
    question = wait_for(lambda: find(app, "alert") or find_showing(app, "progress bar"), 20)
    if question is None:
        print("neither the question about emptying the card nor the copy came")
        return times, None
    if question.getRoleName() == "alert":
        subprocess.run(["xdotool", "key", "Return"], check=False)
        started = time.monotonic()
    bar = wait_for(lambda: find(app, "progress bar"), 20)
    if bar is None:
        print("no progress bar appeared")
        return times, None
    shown = False
    deadline = started + timeout
    while time.monotonic() < deadline:
        timed(lambda: bar.queryValue().currentValue)
        count = timed(lambda: window.childCount) or 0
        for i in range(count):
            timed(lambda: window.getChildAtIndex(i).name)
        showing = timed(lambda: bar.getState().contains(pyatspi.STATE_SHOWING))
        if showing:
            shown = True
        elif shown and showing is not None:
            return times, time.monotonic() - started
        time.sleep(0.05)
    print("the copy did not end within %.0f s" % timeout)
    return times, None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--card", required=True)
    parser.add_argument("--majmin", required=True, help="the device number mounted there, as 7:0")
    parser.add_argument("--book-mb", type=int, default=300)
    parser.add_argument("--card-mbps", type=float, default=10)
    parser.add_argument("--home")
    args = parser.parse_args()

    home = args.home or tempfile.mkdtemp(prefix="kavrelo-atspi-")
    os.makedirs(home, exist_ok=True)
    processes = []
    bus_pid = None
    try:
        xvfb, display = start_display("1280x900x24")
        processes.append(xvfb)
        os.environ["DISPLAY"] = display
        address, bus_pid = start_session_bus()
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        os.environ.update({"LANG": "sv_SE.UTF-8", "LANGUAGE": "sv", "LC_ALL": "sv_SE.UTF-8"})
        processes.append(subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        downloads = os.path.join(home, "Downloads")
        os.makedirs(downloads, exist_ok=True)
        write_book(os.path.join(downloads, "hemsoborna.zip"), "C24680", TITLE, "August Strindberg", args.book_mb)
        sysfs = FakeSysfs(os.path.join(home, "fake"))
        slow_card.present(sysfs, "sdp", args.card, args.majmin)
        program = start_program(args.program, home, extra_env={
            "KAVRELO_SYSFS_ROOT": sysfs.sys, "KAVRELO_MOUNTINFO": sysfs.mountinfo,
            "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + os.path.join(home, "no-system-bus")})
        processes.append(program)
        app = find_app(timeout=60)
        if app is None:
            print("AT-SPI latency: the program did not appear on the accessibility bus")
            return 1
        try:
            app.set_cache_mask(Atspi.Cache.NONE)
        except Exception:
            pass
        window = wait_for(lambda: find(app, "frame"), 20)
        # The list fills at the first scan of the download folder.
        if window is None or not wait_for(lambda: find(app, "table cell", TITLE) or find(app, "tree item", TITLE)
                                          or find(app, "check box", TITLE), 30):
            print("AT-SPI latency: the book was not listed")
            return 1
        win_id = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Kavrelo Viziredova"],
                                capture_output=True, text=True).stdout.split()
        if win_id:
            subprocess.run(["xdotool", "windowactivate", "--sync", win_id[-1]], check=False)
        # The card's button comes a few seconds after the list.
        if not wait_for(lambda: card_buttons(app), 30):
            print("AT-SPI latency: the card was not shown")
            return 1
        time.sleep(0.5)
        timeout = args.book_mb / args.card_mbps * 3 + 60
        times, copy_seconds = measure(app, window, args.card, timeout)
        if not times:
            return 1
        ms = [t * 1000 for t, _ in times]
        slowest = max(times)
        print("AT-SPI latency during the copy of a %d MB book to the throttled card by the program (keyboard: "
              "Ctrl+G, Return), %d questions (the bar's value, the window's children and their names):"
              % (args.book_mb, len(ms)))
        print("  50th percentile %.1f ms, 95th percentile %.1f ms (goal: at most 50 ms) %s, largest %.1f ms "
              "(asked %.1f s after Return)" % (percentile(ms, 50), percentile(ms, 95),
                                               "met" if percentile(ms, 95) <= 50 else "NOT MET", max(ms), slowest[1]))
        if copy_seconds is None:
            print("  the copy's end was not seen")
            return 1
        print("  the copy took %.1f s from Return to the panel's hiding" % copy_seconds)
        return 0
    finally:
        for p in reversed(processes):
            if p.poll() is None:
                p.terminate()
        for p in reversed(processes):
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        if bus_pid:
            try:
                os.kill(bus_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
