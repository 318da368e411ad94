#!/usr/bin/python3
"""Runs the program as its user would, with folders presented as memory cards.

Run it through scripts/cards_demo.sh, which gives it a virtual display and a
session bus of its own. It makes a temporary home with a download folder, a
made-up sysfs tree and mount table in which each card is a plain folder
(KAVRELO_SYSFS_ROOT / KAVRELO_MOUNTINFO), optionally writes talking books into
the download folder, starts the program and then:

  - waits for the card buttons, prints them as a screen reader sees them
    (AT-SPI: role, name, description) and saves a screenshot;
  - with --copy (one card, books present): presses "Starta", answers "No" to the
    question about emptying the card, saves screenshots of the progress panel
    while the copy runs, and waits until the books lie on the card.

Usage: cards_demo.py PROGRAM OUTDIR [--cards N] [--copy] [--book-mb MB]
The exit code is the number of problems found.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y_dump import find_app, start_program, wait_for  # noqa: E402


class FakeSysfs:
    """The layout the program's drive detection reads, as in tests/support/FakeSysfs."""

    def __init__(self, base):
        self.base = base
        self.sys = os.path.join(base, "sys")
        self.mountinfo = os.path.join(base, "mountinfo")
        self.minor = 0
        self.mount_id = 20
        self.devices = {}
        self.lines = []
        self.add_disk("sda", False)
        self.add_partition("sda", "sda1")
        self.mount("sda1", "/", "ext4")

    def _add_device(self, name, relative):
        mm = "259:%d" % self.minor
        self.minor += 1
        path = os.path.join(self.sys, relative)
        os.makedirs(path, exist_ok=True)
        with open(os.path.join(path, "dev"), "w") as f:
            f.write(mm + "\n")
        for link_dir, link_name in (("class/block", name), ("dev/block", mm)):
            d = os.path.join(self.sys, link_dir)
            os.makedirs(d, exist_ok=True)
            os.symlink(os.path.relpath(path, d), os.path.join(d, link_name))
        self.devices[name] = (relative, mm)

    def add_disk(self, disk, removable):
        relative = "devices/fake/host0/block/" + disk
        self._add_device(disk, relative)
        with open(os.path.join(self.sys, relative, "removable"), "w") as f:
            f.write("1\n" if removable else "0\n")

    def add_partition(self, disk, partition):
        relative = self.devices[disk][0] + "/" + partition
        self._add_device(partition, relative)
        with open(os.path.join(self.sys, relative, "partition"), "w") as f:
            f.write("1\n")

    def mount(self, device, mount_point, fs="vfat"):
        escaped = "".join("\\%03o" % ord(c) if c in " \t\n\\" else c for c in mount_point)
        self.lines.append("%d 1 %s / %s rw,relatime shared:%d - %s /dev/%s rw" % (
            self.mount_id, self.devices[device][1], escaped, self.mount_id, fs, device))
        self.mount_id += 1
        with open(self.mountinfo, "w") as f:
            f.write("\n".join(self.lines) + "\n")

    def add_card(self, label, disk):
        self.add_disk(disk, True)
        self.add_partition(disk, disk + "1")
        folder = os.path.join(self.base, "media", label)
        os.makedirs(folder, exist_ok=True)
        self.mount(disk + "1", folder)
        return folder + "/"


def write_book(path, book_id, title, author, megabytes):
    smil = ('<?xml version="1.0" encoding="UTF-8"?><smil><head>'
            '<meta name="dc:identifier" content="%s"/><meta name="dc:title" content="%s"/>'
            '</head><body/></smil>' % (book_id, title))
    ncc = ('<?xml version="1.0" encoding="UTF-8"?><html><head><title>%s</title>'
           '<meta name="dc:title" content="%s"/><meta name="dc:creator" content="%s"/>'
           '<meta name="ncc:narrator" content="Anna Läsare"/>'
           '<meta name="dc:description" content="En bok att lyssna på."/>'
           '<meta name="ncc:revisionDate" content="2021-05-04"/></head><body/></html>' % (title, title, author))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        z.writestr("master.smil", smil)
        z.writestr("ncc.html", ncc)
        chunk = os.urandom(1024 * 1024)
        files = max(1, megabytes // 4)
        for i in range(files):
            z.writestr("kapitel_%04d/a%04d.mp3" % (i // 10, i), chunk * 4)


def walk(node, depth=0):
    yield node, depth
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def card_buttons(app):
    found = []
    for node, _ in walk(app):
        try:
            if node.getRoleName() in ("push button", "button") and (
                    node.name == "Alla" or node.name.startswith("/")):
                found.append(node)
        except Exception:
            pass
    return found


def screenshot(path):
    subprocess.run(["import", "-window", "root", path], check=False)


def press_start(app):
    # Xvfb has no window manager, so keys reach no window: the tool bar's
    # start button is pressed through the accessibility interface instead,
    # which triggers the same action as Ctrl+G. The press answers only when
    # the whole copy is over, so it waits on a thread of its own.
    for node, _ in walk(app):
        try:
            if node.getRoleName() in ("push button", "button") and node.name == "Starta":
                action = node.queryAction()
                threading.Thread(target=lambda: _quietly(lambda: action.doAction(0)), daemon=True).start()
                return True
        except Exception:
            pass
    return False


def _quietly(work):
    try:
        work()
    except Exception:
        pass


def press_button(app, names):
    for node, _ in walk(app):
        try:
            if node.getRoleName() == "push button" and node.name.replace("&", "") in names:
                node.queryAction().doAction(0)
                return True
        except Exception:
            pass
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("outdir")
    parser.add_argument("--cards", type=int, default=2)
    parser.add_argument("--copy", action="store_true")
    parser.add_argument("--book-mb", type=int, default=200)
    args = parser.parse_args()
    os.makedirs(args.outdir, exist_ok=True)
    problems = 0

    home = tempfile.mkdtemp(prefix="kavrelo-demo-")
    try:
        downloads = os.path.join(home, "Downloads")
        os.makedirs(downloads)
        sysfs = FakeSysfs(os.path.join(home, "fake"))
        labels = ["KORT", "USB STICKA", "SD, kort"]
        cards = [sysfs.add_card(labels[i % 3], "sd" + chr(ord("p") + i)) for i in range(args.cards)]
        if args.copy:
            write_book(os.path.join(downloads, "Röda rummet.zip"), "C12345", "Röda rummet", "August Strindberg",
                       args.book_mb)
            write_book(os.path.join(downloads, "Doktor Glas.zip"), "C67890", "Doktor Glas", "Hjalmar Söderberg",
                       args.book_mb // 2)

        process = start_program(args.program, home, quiet=False, extra_env={
            "KAVRELO_SYSFS_ROOT": sysfs.sys,
            "KAVRELO_MOUNTINFO": sysfs.mountinfo,
        })
        try:
            app = find_app(timeout=60)
            if app is None:
                print("the program did not appear on the accessibility bus")
                return 1
            expected = args.cards + (1 if args.cards > 1 else 0)
            buttons = wait_for(lambda: (lambda b: b if len(b) == expected else None)(card_buttons(app)), 15)
            if not buttons:
                print("expected %d card buttons, found %d" % (expected, len(card_buttons(app))))
                problems += 1
                buttons = card_buttons(app)
            for b in buttons:
                print("%s | %s | %s" % (b.getRoleName(), b.name, b.description))
                if not b.name or not b.description:
                    problems += 1
            time.sleep(0.5)
            screenshot(os.path.join(args.outdir, "cards.png"))

            if args.copy:
                # The book list fills at the first scan (5 s after start).
                time.sleep(6)
                if not wait_for(lambda: press_start(app), 10):
                    print("no start button")
                    problems += 1
                if not wait_for(lambda: press_button(app, ("No", "Nej")), 10):
                    print("the question about emptying the card did not come")
                    problems += 1
                shots = 0
                end = time.time() + 120
                book_folder = os.path.join(cards[0], "$VRDTB")
                while time.time() < end:
                    if shots < 3:
                        time.sleep(0.3)
                        screenshot(os.path.join(args.outdir, "progress-%d.png" % shots))
                        shots += 1
                    elif not any(f.endswith(".zip") for f in os.listdir(downloads)):
                        break
                    else:
                        time.sleep(0.2)
                copied = sorted(os.listdir(book_folder)) if os.path.isdir(book_folder) else []
                print("on the card:", copied)
                print("left in the download folder:", sorted(os.listdir(downloads)))
                if len(copied) != 2:
                    problems += 1
                time.sleep(1)
                screenshot(os.path.join(args.outdir, "after-copy.png"))
        finally:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
    finally:
        shutil.rmtree(home, ignore_errors=True)
    print("problems:", problems)
    return problems


if __name__ == "__main__":
    sys.exit(main())
