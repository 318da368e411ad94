#!/usr/bin/python3
"""Does the whole job by keyboard while the Orca screen reader listens.

Run it through scripts/a11y_orca.sh, which gives it a PID namespace of its
own (the program's single-instance check and Orca's own check see every copy
on the machine otherwise). It starts a virtual display, a session bus, a
window manager, Orca (Swedish, speech output switched off; what Orca would
say goes to its debug log) and the program with a temporary home in which
memory cards are plain folders (KAVRELO_SYSFS_ROOT / KAVRELO_MOUNTINFO). It
then presses keys with xdotool, as a blind user would, and after each step
checks the lines "SPEECH OUTPUT: '...'" that Orca wrote. With --slow-card
the first card is a loop device whose writes go that many MB/s
(scripts/slow_card.sh; root), as real cards are slow.

Usage: a11y_orca.py PROGRAM [--log FILE] [--shots DIR] [--scale N] [--book-mb MB] [--slow-card MBPS]
                   [--only menus,chooser [--repeat N]]
The exit code is the number of steps whose speech was not heard.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from desktop_session import start_display, start_session_bus  # noqa: E402

# Runs Orca with what it would say written, line-buffered, to a file as it
# says it: "SPEECH OUTPUT: '...'" lines, as Orca's own debug log has them, and
# "ORCA: Starting registry" once Orca listens. Orca's full debug log asks the
# program about every object of every event and falls seconds behind while
# the program is busy copying; this stays quick.
ORCA_WRAPPER = r"""
import runpy, sys
sys.path.insert(1, "/usr/lib/python3/dist-packages")
from orca import debug, speech
log = open(sys.argv[1], "w", buffering=1, encoding="utf-8")
speak = speech._speak
def _speak(text, acss, interrupt):
    log.write("SPEECH OUTPUT: '%s'\n" % text)
    speak(text, acss, interrupt)
speech._speak = _speak
println = debug.println
def _println(level, text="", timestamp=False):
    if text == "ORCA: Starting registry":
        log.write(text + "\n")
    println(level, text, timestamp)
debug.println = _println
if len(sys.argv) > 2 and sys.argv[2] == "--full-debug":
    debug.debugLevel = debug.LEVEL_INFO
    debug.debugFile = open(sys.argv[3], "w", buffering=1, encoding="utf-8")
    del sys.argv[2:4]
sys.argv = ["orca"] + sys.argv[2:]
runpy.run_path("/usr/bin/orca", run_name="__main__")
"""


class Speech:
    """What Orca said, read from its debug log."""

    LINE = re.compile(r"SPEECH OUTPUT: '(.*)'(?: voice=\w+)?(?:\{.*\})?\s*$")

    def __init__(self, path):
        self.path = path
        self.heard = []
        self.times = []  # when each utterance was read from the log (time.monotonic)
        self.offset = 0
        self.mark = 0

    def poll(self):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return
        end = data.rfind("\n")
        if end < 0:
            return
        self.offset += len(data[:end + 1].encode("utf-8"))
        for line in data[:end + 1].splitlines():
            m = self.LINE.search(line)
            if m:
                self.heard.append(m.group(1))
                self.times.append(time.monotonic())

    def since_mark(self):
        self.poll()
        return self.heard[self.mark:]

    def set_mark(self):
        self.poll()
        self.mark = len(self.heard)

    def wait(self, pattern, timeout=10.0):
        """Waits until an utterance since the mark matches pattern (a regular expression)."""
        deadline = time.monotonic() + timeout
        rx = re.compile(pattern)
        while True:
            for said in self.since_mark():
                if rx.search(said):
                    return said
            if time.monotonic() > deadline:
                return None
            time.sleep(0.1)

    def quiet(self, seconds=0.6, timeout=8.0):
        """Waits until Orca has said nothing new for a while."""
        deadline = time.monotonic() + timeout
        count, since = -1, time.monotonic()
        while time.monotonic() < deadline:
            self.poll()
            if len(self.heard) != count:
                count, since = len(self.heard), time.monotonic()
            elif time.monotonic() - since >= seconds:
                return
            time.sleep(0.1)


def key(*keys):
    subprocess.run(["xdotool", "key", "--delay", "60"] + list(keys), check=False)


class Session:
    """The display, bus, window manager, Orca and the program, started and ended together."""

    def __init__(self, program, home, size, scale=None):
        self.program = program
        self.home = home
        self.size = size
        self.scale = scale
        self.processes = []
        self.bus_pid = None
        self.app = None
        self.orca_log = os.path.join(home, "orca-debug.log")
        self.shots = None
        self.speech = Speech(self.orca_log)

    def _spawn(self, argv, env=None, log=None):
        out = open(log, "w") if log else subprocess.DEVNULL
        p = subprocess.Popen(argv, env=env or os.environ, stdout=out, stderr=subprocess.STDOUT)
        self.processes.append(p)
        return p

    def start_desktop(self):
        xvfb, display = start_display(self.size)
        self.processes.append(xvfb)
        os.environ["DISPLAY"] = display
        for sub in ("config", "data", "cache", "runtime"):
            os.makedirs(os.path.join(self.home, sub), exist_ok=True)
        os.chmod(os.path.join(self.home, "runtime"), 0o700)
        os.environ.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "runtime"),
            "GSETTINGS_BACKEND": "memory",
            "LANG": "sv_SE.UTF-8",
            "LANGUAGE": "sv",
            "LC_ALL": "sv_SE.UTF-8",
            "NO_AT_BRIDGE": "0",
        })
        os.environ.pop("QT_QPA_PLATFORM", None)
        address, self.bus_pid = start_session_bus()
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        self._spawn(["openbox"], log=os.path.join(self.home, "openbox.log"))
        full = ["--full-debug", os.path.join(self.home, "orca-full.log")] if os.environ.get("ORCA_FULL_DEBUG") else []
        self._spawn(["/usr/bin/python3", "-c", ORCA_WRAPPER, self.orca_log] + full + ["-d", "speech", "-d", "braille"], log=os.path.join(self.home, "orca.log"))
        deadline = time.monotonic() + 30
        while "ORCA: Starting registry" not in open(self.orca_log, errors="replace").read() \
                if os.path.exists(self.orca_log) else True:
            if time.monotonic() > deadline:
                raise RuntimeError("Orca did not start")
            time.sleep(0.1)

    def start_program(self, extra_env):
        env = dict(os.environ)
        env.update({"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
        # The welcome view's browser engine refuses its sandbox as root.
        if os.geteuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        if self.scale:
            env["QT_SCALE_FACTOR"] = str(self.scale)
        env.update(extra_env)
        self.app = self._spawn([self.program], env=env, log=os.path.join(self.home, "program.log"))

    def window_id(self, name, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                                 capture_output=True, text=True).stdout.split()
            if out:
                return out[-1]
            time.sleep(0.1)
        return None

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", path], check=False)

    def stop(self):
        for p in reversed(self.processes):
            if p.poll() is None:
                p.terminate()
        for p in reversed(self.processes):
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        if self.bus_pid:
            try:
                os.kill(self.bus_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass


def explore(args):
    """Starts the program with books and cards and presses the keys given, printing what Orca said."""
    home = tempfile.mkdtemp(prefix="kavrelo-orca-")
    session = Session(os.path.abspath(args.program), home, args.size, args.scale)
    try:
        session.start_desktop()
        sys.path.insert(0, HERE)
        from a11y_books import BOOKS, write_book  # noqa: E402
        from cards_demo import FakeSysfs  # noqa: E402
        downloads = os.path.join(home, "Downloads")
        os.makedirs(downloads, exist_ok=True)
        with open(os.path.join(home, "config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="%s"\n' % downloads)
        if args.book_mb:
            from cards_demo import write_book as write_big_book  # noqa: E402
            for book in BOOKS[:2]:
                write_big_book(os.path.join(downloads, book[0]), book[1], book[2], book[3], args.book_mb)
        else:
            for book in BOOKS:
                write_book(os.path.join(downloads, book[0]), *book[1:])
        sysfs = FakeSysfs(os.path.join(home, "fake"))
        for i in range(args.cards):
            sysfs.add_card("KORT%d" % (i + 1), "sd" + chr(ord("p") + i))
        session.start_program({"KAVRELO_SYSFS_ROOT": sysfs.sys, "KAVRELO_MOUNTINFO": sysfs.mountinfo})
        win = session.window_id("Kavrelo Viziredova")
        print("window", win)
        subprocess.run(["xdotool", "windowactivate", "--sync", win], check=False)
        time.sleep(args.wait)
        session.speech.quiet()
        for k in args.keys:
            session.speech.set_mark()
            if k.startswith("sleep"):
                time.sleep(float(k[5:]))
            elif k == "card":
                n = len(sysfs.devices)
                sysfs.add_card("KORT%d" % n, "sd" + chr(ord("p") + n))
                time.sleep(3.5)
            elif k.startswith("shot:"):
                session.screenshot(k[5:])
            else:
                key(k)
            session.speech.quiet()
            print("%-12s -> %s" % (k, " | ".join(session.speech.since_mark())))
    finally:
        session.stop()
        if args.keep:
            print("kept", home)
        else:
            shutil.rmtree(home, ignore_errors=True)
    return 0


# ---------------------------------------------------------------- the whole job by keyboard

BOOKS = [
    # file, id, title, author, narrator, description, megabytes of sound
    ("roda-rummet.zip", "MTM-1001", "Röda rummet", "August Strindberg", "Anna Läsare",
     "Arvid Falk lämnar ämbetsmannabanan för att bli författare.", 0),
    ("gosta-berling.zip", "MTM-1002", "Gösta Berlings saga", "Selma Lagerlöf", "Bertil Uppläsare",
     "Berättelsen om kavaljererna på Ekeby.", 0),
    ("utvandrarna.zip", "MTM-1003", "Utvandrarna", "Vilhelm Moberg", "Cecilia Läsare", "", 0),
]


def write_book(path, ident, title, author, narrator, description, megabytes):
    import zipfile

    def meta(name, content):
        return '<meta name="%s" content="%s"/>' % (name, content) if content else ""
    smil = ('<?xml version="1.0" encoding="UTF-8"?><smil><head>' + meta("dc:identifier", ident)
            + meta("dc:title", title) + '</head><body/></smil>')
    ncc = ('<?xml version="1.0" encoding="UTF-8"?><html><head>' + meta("dc:title", title)
           + meta("dc:creator", author) + meta("ncc:narrator", narrator) + meta("dc:description", description)
           + '</head><body/></html>')
    chunk = os.urandom(1024 * 1024)
    with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_STORED) as z:
        z.writestr("master.smil", smil)
        z.writestr("ncc.html", ncc)
        z.writestr("a0000.mp3", chunk[:200000])
        for i in range(megabytes // 4):
            z.writestr("kapitel/a%04d.mp3" % (i + 1), chunk * 4)
    os.rename(path + ".part", path)


class Check:
    """Steps done by keyboard, each with what Orca must say; the results as a table."""

    def __init__(self, session):
        self.session = session
        self.speech = session.speech
        self.results = []

    def step(self, name, keys, expect, timeout=10.0, before=None):
        """Presses keys (a list, or a function), then waits for each pattern of expect in turn."""
        self.speech.set_mark()
        if before:
            before()
        if callable(keys):
            keys()
        else:
            for k in keys:
                key(k)
        missing = []
        for pattern in expect:
            if self.speech.wait(pattern, timeout) is None:
                missing.append(pattern)
        self.speech.quiet()
        heard = self.speech.since_mark()
        self.results.append((name, not missing, heard, missing))
        print("%s %s" % ("ok  " if not missing else "FAIL", name), flush=True)
        for said in heard:
            print("       heard: %s" % said, flush=True)
        for pattern in missing:
            print("       not heard: %s" % pattern, flush=True)
        return not missing

    def tab_to(self, name, pattern, limit=16):
        """Presses Tab until Orca names the wanted control."""
        self.speech.set_mark()
        for _ in range(limit):
            key("Tab")
            if self.speech.wait(pattern, 1.5):
                self.speech.quiet()
                self.results.append((name, True, self.speech.since_mark()[-3:], []))
                print("ok   %s" % name, flush=True)
                return True
        self.results.append((name, False, self.speech.since_mark()[-3:], [pattern]))
        print("FAIL %s: not reached (%s)" % (name, pattern), flush=True)
        return False


# ---------------------------------------------------------------- a copy to a slow card (--slow-card MBPS)
# The first card is an ext2 image on a loop device whose writes go at MBPS
# MB/s (scripts/slow_card.sh); while the copy to it runs, Orca must speak a
# percent at least every 10 s and then the copy's end. Orca speaks a value
# change of a progress bar once 10 s (its own interval) have passed since it
# last spoke one, so the longest silence allowed is those 10 s, then the
# bar's next change (one percent of the large book at the card's speed), and
# 1 s for the events to reach Orca.
ORCA_PROGRESS_INTERVAL = 10.0


def longest_silence_allowed(args):
    return ORCA_PROGRESS_INTERVAL + (args.book_mb or 200) / 100.0 / args.slow_card + 1.0


def slow_card_folder(sysfs, label):
    return os.path.join(sysfs.base, "media", label)


def make_slow_card(args, sysfs, label, disk):
    """Mounts the slow card and presents it; returns its root."""
    import slow_card  # noqa: E402
    folder = slow_card_folder(sysfs, label)
    # Room for the large book twice (the copy to all cards copies it again) and the small ones.
    device, major_minor = slow_card.make(folder, (args.book_mb or 200) * 5 // 2 + 64, args.slow_card)
    print("       slow card: %s (%s), writes limited to %s MB/s" % (device, major_minor, args.slow_card), flush=True)
    return slow_card.present(sysfs, disk, folder, major_minor)


def remove_slow_cards(cards):
    import slow_card  # noqa: E402
    for card in cards:
        if os.path.ismount(card.rstrip("/")):
            slow_card.remove(card.rstrip("/"))


def copy_timeout(args, default):
    """Seconds to wait for a copy's end: enough for the large book at the slow card's speed."""
    if not args.slow_card:
        return default
    return max(default, (args.book_mb or 200) / args.slow_card * 2 + 30)


def check_progress_while_copying(check, started, allowed):
    """Appends a step: Orca spoke a percent at least every allowed seconds from the copy's start to its end."""
    speech = check.speech
    speech.poll()
    spoken = list(zip(speech.times[speech.mark:], speech.heard[speech.mark:]))
    ends = [t for t, said in spoken if re.search(r"Alla böcker har kopierats", said)]
    percents = [t for t, said in spoken if re.search(r"\d+ procent", said) and (not ends or t <= ends[0])]
    moments = [started] + percents + ends[:1]
    gaps = [b - a for a, b in zip(moments, moments[1:])]
    longest = max(gaps) if gaps else float("inf")
    ok = bool(ends) and bool(percents) and longest <= allowed
    name = "a percent spoken at least every 10 s (Orca's interval) of the copy to the slow card, then its end"
    missing = [] if ok else ["longest silence %.1f s%s" % (longest, "" if ends else ", no end heard")]
    check.results.append((name, ok, [], missing))
    print("%s %s" % ("ok  " if ok else "FAIL", name), flush=True)
    print("       percents at %s s after Return; end at %s s; longest silence %.1f s (allowed %.1f s)"
          % (", ".join("%.1f" % (t - started) for t in percents) or "-",
             "%.1f" % (ends[0] - started) if ends else "-", longest, allowed), flush=True)


def take_out_card(sysfs, root):
    """Takes a card out: its line leaves the mount table the program reads."""
    mount_point = root.rstrip("/")
    sysfs.lines = [line for line in sysfs.lines if line.split()[4] != mount_point]
    with open(sysfs.mountinfo, "w") as f:
        f.write("\n".join(sysfs.lines) + "\n")


def check_cards_and_switches(check, sysfs, cards, fill_downloads):
    """With the focus on the first of two card buttons: emptying a card is
    spoken; a card taken out while its button has the focus hands the focus to
    the next card's button, the last one to the book list; the summary switch
    of the list's menu says whether it is on."""
    # The copy to all cards deleted the books: the list needs them again
    # (without books the welcome page stands in its place).
    fill_downloads()
    time.sleep(6)
    check.speech.quiet()
    def open_menu_item(keys, pattern, limit=8):
        check.speech.set_mark()
        for k in keys:
            key(k)
        for _ in range(limit):
            if check.speech.wait(pattern, 1.0):
                return True
            key("Down")
        return False

    if open_menu_item(["Return"], r"^Töm minneskortet"):
        check.step("Töm minneskortet asks first", ["Return"], [r"Vill du tömma minneskortet"])
        check.step("Ja empties the card and says so", ["alt+j"], [r"Minneskortet .*KORT1.* har tömts"], timeout=10)
    else:
        check.results.append(("the card menu reaches Töm minneskortet", False, check.speech.since_mark()[-3:],
                              [r"^Töm minneskortet"]))
    check.step("the first card taken out while its button has the focus: the focus goes to the next card",
               [], [r"Minneskort borttaget: .*KORT1", r"KORT2/ \("], timeout=10,
               before=lambda: take_out_card(sysfs, cards[0]))
    check.step("the last card taken out: the focus goes to the book list",
               [], [r"Minneskort borttaget: .*KORT2", r"Röda rummet|Gösta Berlings saga|Utvandrarna"], timeout=10,
               before=lambda: take_out_card(sysfs, cards[1]))
    # The switch, from the list's context menu, before and after a toggle.
    if not check.results[-1][1]:
        check.tab_to("Tab reaches the book list", r"Röda rummet|Gösta Berlings saga|Utvandrarna", limit=24)
    states = []
    for name in ("the summary switch says it is on", "the summary switch says it is off after a toggle"):
        found = open_menu_item(["Menu"], r"Visa/dölj resumé")
        check.speech.quiet()
        heard = check.speech.since_mark()
        said = " ".join(x for x in heard if "resumé" in x or "kryssad" in x)
        state = re.search(r"inte kryssad", said) and "off" or (re.search(r"kryssad", said) and "on") or None
        states.append(state)
        want = "on" if not states[:-1] else "off"
        ok = found and state == want
        check.results.append((name, ok, heard[-3:], [] if ok else ["kryssad/inte kryssad: " + want]))
        print("%s %s" % ("ok  " if ok else "FAIL", name), flush=True)
        for x in heard[-3:]:
            print("       heard: %s" % x, flush=True)
        key("Return" if len(states) == 1 else "Escape")
        check.speech.quiet()


def open_menu_at(speech, pattern, limit=20):
    """Opens the focused control's context menu and goes Down until Orca names the entry."""
    speech.set_mark()
    key("Menu")
    for _ in range(limit):
        if speech.wait(pattern, 1.0):
            return True
        speech.set_mark()
        key("Down")
    return False


BOOK_TITLES = r"Röda rummet|Gösta Berlings saga|Utvandrarna|Extrabok \d+"


def check_after_menus(check, total):
    """With a card in and the focus in the book list: a menu that closes
    speaks where the focus lands (the card's button after its menu's Esc, the
    book after the list's menu), and what is said after it is heard: Ctrl+A
    and "Avmarkera alla böcker" say how many books are ticked. Ends in the
    list with every book ticked, as it started."""
    speech = check.speech
    if not check.tab_to("Tab reaches the first card", r"KORT1/ \("):
        return
    check.step("Space opens the card menu on its first item", ["space"], [r"^Kopiera böcker hit|^Visa i"])
    check.step("Esc closes the card menu, and the card's button is spoken", ["Escape"], [r"KORT1/ \("])
    if not check.tab_to("Tab goes on to the book list", BOOK_TITLES, limit=24):
        return
    check.step("Ctrl+A after the card menu says that all books are ticked", ["ctrl+a"],
               [r"Alla %d böcker är markerade" % total])
    name = "Avmarkera alla böcker after the card menu: the book and the outcome are spoken"
    if open_menu_at(speech, r"^Avmarkera alla böcker"):
        check.step(name, ["Return"], [BOOK_TITLES, r"Inga böcker är markerade"])
    else:
        key("Escape")
        check.results.append((name, False, speech.since_mark()[-3:], ["Avmarkera alla böcker"]))
        print("FAIL %s: the menu entry was not reached" % name, flush=True)
    if open_menu_at(speech, r"^Markera alla böcker"):
        check.step("Esc closes the list's menu, and the book is spoken", ["Escape"], [BOOK_TITLES])
    check.step("Ctrl+A ticks all books again", ["ctrl+a"], [r"Alla %d böcker är markerade" % total])


EXTRA_BOOKS = 40


def check_long_list(check, downloads):
    """A list longer than the window: End, Page Up, Page Down and Ctrl+End
    speak the book they move to, as the arrows do; ticking all and none, by
    key and from the list's menu, says how many books are ticked. Starts and
    ends with the focus in the list of the three books."""
    extra = [os.path.join(downloads, "extra-%02d.zip" % i) for i in range(1, EXTRA_BOOKS + 1)]

    def add_books():
        for i, path in enumerate(extra, 1):
            write_book(path, "MTM-2%03d" % i, "Extrabok %02d" % i, "Författare %02d" % i, "Läsare %02d" % i, "", 0)
    check.step("%d more books are spoken" % EXTRA_BOOKS, [], [r"%d nya böcker i listan" % EXTRA_BOOKS], timeout=20,
               before=add_books)
    first = "|".join(re.escape(book[2]) for book in BOOKS)
    check.step("End speaks the last book", ["End"], [r"^Extrabok \d+"])
    check.step("Page Up speaks the book a page up", ["Prior"], [r"^Extrabok \d+"])
    check.step("Home speaks the first book", ["Home"], [r"^(%s)" % first])
    check.step("Page Down speaks the book a page down", ["Next"], [r"^Extrabok \d+"])
    check.step("Up speaks the book above", ["Up"], [r"^Extrabok \d+|^(%s)" % first])
    check.step("Ctrl+Home speaks the first book", ["ctrl+Home"], [r"^(%s)" % first])
    check.step("Ctrl+End speaks the last book", ["ctrl+End"], [r"^Extrabok \d+"])
    total = len(BOOKS) + EXTRA_BOOKS
    check.step("Ctrl+A says that all books are ticked", ["ctrl+a"], [r"Alla %d böcker är markerade" % total])

    def menu_entry(pattern, limit=20):
        check.speech.set_mark()
        key("Menu")
        for _ in range(limit):
            if check.speech.wait(pattern, 1.0):
                return True
            check.speech.set_mark()
            key("Down")
        key("Escape")
        return False
    for entry, said in (("Avmarkera alla böcker", r"Inga böcker är markerade"),
                        ("Markera alla böcker", r"Alla %d böcker är markerade" % total)):
        name = "%s from the list's menu says so" % entry
        if menu_entry(r"^%s" % entry):
            check.step(name, ["Return"], [said])
        else:
            check.results.append((name, False, check.speech.since_mark()[-3:], [entry]))
            print("FAIL %s: the menu entry was not reached" % name, flush=True)
    # Back to the three books, the focus on the first.
    key("Home")
    for path in extra:
        os.remove(path)
    time.sleep(7)
    check.speech.quiet()


def check_folder_chooser(check, session):
    """From the settings' folder field: Bläddra... opens the folder chooser,
    which speaks Swedish (its buttons' descriptions too); Esc comes back to
    Bläddra..., and a folder typed into the chooser with Return comes back to
    the folder field holding it, each spoken. Ends on the folder field."""
    chosen = os.path.join(session.home, "annan-mapp")
    os.makedirs(chosen, exist_ok=True)
    check.step("Tab reaches Bläddra", ["Tab"], [r"^Bläddra"])
    check.step("Bläddra opens the folder chooser on its folder field", ["space"],
               [r"Anpassad nedladdningsmapp", r"Mapp"])
    if check.tab_to("Tab reaches the chooser's parent folder button", r"^Överordnad mapp"):
        heard = check.results[-1][2]
        swedish = any(re.search(r"Gå till den överordnade mappen", x) for x in heard)
        english = [x for x in heard if re.search(r"parent directory|Go to", x)]
        ok = swedish and not english
        check.results.append(("the chooser's button is described in Swedish", ok, heard,
                              [] if ok else ["Gå till den överordnade mappen"]))
        print("%s the chooser's button is described in Swedish" % ("ok  " if ok else "FAIL"), flush=True)
        for x in heard:
            print("       heard: %s" % x, flush=True)
    check.step("Esc closes the chooser onto Bläddra", ["Escape"], [r"^Bläddra"])
    check.step("Bläddra opens the chooser again", ["space"], [r"Mapp"])
    check.speech.quiet()
    key("ctrl+a")
    subprocess.run(["xdotool", "type", "--delay", "30", chosen], check=False)
    check.speech.quiet()
    # Orca reads a line edit's text without its last character here, as it
    # reads the download folder's field above.
    check.step("a folder typed and Return: the settings' folder field holds it and is spoken", ["Return"],
               [r"Anpassad nedladdningsmapp", re.escape(chosen[:-1])])
    if session.shots:
        os.makedirs(session.shots, exist_ok=True)
        session.screenshot(os.path.join(session.shots, "orca-settings-after-chooser.png"))
    # One key at a time: Orca that falls behind skips a focus already gone.
    check.step("the settings dialog is heard on the next keys too", ["Tab"], [r"^Bläddra"])
    check.step("and Shift+Tab comes back to the folder field", ["shift+Tab"], [r"Anpassad nedladdningsmapp"])
    # A folder that does not exist: the chooser says so and stays; the
    # settings dialog is neither closed nor changed by the chooser's keys.
    check.step("Tab reaches Bläddra again", ["Tab"], [r"^Bläddra"])
    check.step("Bläddra opens the chooser for a folder that does not exist", ["space"], [r"Mapp"])
    check.speech.quiet()
    key("ctrl+a")
    subprocess.run(["xdotool", "type", "--delay", "30", chosen + "-finns-inte"], check=False)
    check.speech.quiet()
    # (Orca reads the title and the button of the chooser's own box, not its text.)
    check.step("a folder that does not exist and Return: the chooser refuses it in a box", ["Return"],
               [r"^varning"])
    check.step("the chooser's box closes onto the chooser", ["Return"], [r"Mapp"])
    check.step("Esc closes the chooser onto Bläddra, the settings still open", ["Escape"], [r"^Bläddra"])
    check.step("the folder field still holds the folder chosen before", ["shift+Tab"],
               [r"Anpassad nedladdningsmapp", re.escape(chosen[:-1])])


def check_sorting_and_settings(check, session, downloads):
    """The list sorts from its menu and says how; the settings dialog reads each
    text once and refuses a download folder that does not exist, in Swedish,
    with no error box from the book timer afterwards. Starts and ends with the
    focus in the book list."""
    speech = session.speech

    def open_list_menu_at(pattern, limit=20):
        return open_menu_at(speech, pattern, limit)

    if open_list_menu_at(r"^Sortera efter"):
        check.step("Right opens Sortera efter on the list's own order", ["Right"], [r"Listans ordning"])
        check.step("the author, ascending, sorts and is spoken", ["Down", "Return"],
                   [r"Sorterad efter författare, stigande"])
        if open_list_menu_at(r"^Sortera efter"):
            check.step("the sort menu ticks the order in use", ["Right", "Down"],
                       [r"Författare, stigande (kryssruta )?kryssad"])
            check.step("the list's own order comes back", ["Up", "Return"], [r"Sorterad i listans ordning"])
    else:
        check.results.append(("the list's menu offers Sortera efter", False, speech.since_mark()[-3:],
                              ["Sortera efter"]))
        print("FAIL the list's menu offers Sortera efter", flush=True)
        key("Escape")

    if not open_list_menu_at(r"^Inställningar"):
        check.results.append(("the list's menu offers Inställningar", False, speech.since_mark()[-3:],
                              ["Inställningar"]))
        print("FAIL the list's menu offers Inställningar", flush=True)
        key("Escape")
        return
    descriptions = [r"Aktivera denna funktion", r"Med anpassningsbar sortering", r"Visa professionella ikoner",
                    r"Om du kryssar i detta val"]
    check.step("the settings open on their first control", ["Return"],
               [r"Använd Windows standardmapp för nedladdningar"])
    opening = check.results[-1][2]
    spoken_at_open = [d for d in descriptions if any(re.search(d, x) for x in opening)]
    check.results.append(("the settings read no description before the first control", not spoken_at_open,
                          opening, spoken_at_open))
    print("%s the settings read no description before the first control" % ("ok  " if not spoken_at_open
                                                                              else "FAIL"), flush=True)
    check.step("the standard folder is switched off", ["space"], [r"inte kryssad"])
    check.step("Tab reaches the custom folder", ["Tab"], [r"Anpassad nedladdningsmapp"])
    key("ctrl+a")
    subprocess.run(["xdotool", "type", "--delay", "30", "/finns/inte"], check=False)
    check.step("OK with a folder that does not exist says so in Swedish", ["Return"],
               [r"Mappen /finns/inte finns inte"])
    check.step("the box closes onto the folder, to be mended", ["Return"], [r"Anpassad nedladdningsmapp"])
    check_folder_chooser(check, session)
    check.step("Tab past Bläddra reaches Starta med Windows with its description once", ["Tab", "Tab"],
               [r"Starta med Windows", r"Aktivera denna funktion"])
    heard = check.results[-1][2]
    once = sum(1 for x in heard if "Aktivera denna funktion" in x) == 1
    check.results.append(("the description is heard once", once, heard, [] if once else ["once"]))
    if check.tab_to("Tab reaches the serial number", r"Serienr"):
        said = check.results[-1][2]
        twice = [x for x in said if x.count("Serienr") > 1]
        for x in said:
            print("       heard: %s" % x, flush=True)
        check.results.append(("the serial number's title is heard once", not twice, said, twice))
        print("%s the serial number's title is heard once" % ("ok  " if not twice else "FAIL"), flush=True)
    check.step("Esc leaves the settings unchanged", ["Escape"], [r"Kavrelo Viziredova|Nedladdade böcker"])
    # Two ticks of the book timer: no error box.
    speech.set_mark()
    time.sleep(11)
    boxes = [x for x in speech.since_mark() if re.search(r"Could not find|går inte att läsa|finns inte", x)]
    check.results.append(("no error box from the book timer afterwards", not boxes, speech.since_mark(), boxes))
    print("%s no error box from the book timer afterwards" % ("ok  " if not boxes else "FAIL"), flush=True)
    for x in boxes:
        print("       heard: %s" % x, flush=True)

    # The download folder goes away: one box says so, not one per tick.
    aside = downloads + ".borta"
    os.rename(downloads, aside)
    speech.set_mark()
    time.sleep(16)
    # Orca reads a message box's text twice (its description and its label).
    opened = [x for x in speech.since_mark() if re.search(r"^varning Kavrelo Viziredova", x)]
    english = [x for x in speech.since_mark() if re.search(r"Could not find", x)]
    told = [x for x in speech.since_mark()
            if re.search(r"^Nedladdningsmappen .* finns inte eller går inte att läsa", x)]
    ok = len(opened) == 1 and told and not english
    check.results.append(("a download folder gone is told once, in Swedish", ok, speech.since_mark(), [] if ok
                          else ["one box"]))
    print("%s a download folder gone is told once, in Swedish" % ("ok  " if ok else "FAIL"), flush=True)
    for x in speech.since_mark():
        print("       heard: %s" % x, flush=True)
    key("Return")
    os.rename(aside, downloads)
    speech.quiet(1.0)


# ---------------------------------------------------------------- the welcome view

WELCOME_PAGE = ("<!DOCTYPE html><html lang='sv'><head><meta charset='utf-8'><title>Kavrelo Viziredova</title></head>"
                "<body><h1>Om Kavrelo Viziredova</h1>"
                "<p>Kavrelo Viziredova lägger dina talböcker på minneskort.</p>"
                "<p><a href='/manual'>Läs manualen</a></p>"
                "<p><a href='https://www.example.org/'>Mer om talböcker</a></p></body></html>").encode()


class WelcomePageServer:
    """The maker's page, served on a port chosen at once but only from serve() on:
    until then the welcome view cannot load it and shows its local text. Every
    path asked for is the same page; paths keeps them."""

    def __init__(self):
        import socket
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        self.port = probe.getsockname()[1]
        probe.close()
        self.url = "http://127.0.0.1:%d/viziredova" % self.port
        self.paths = []

    def serve(self):
        import http.server
        import threading

        paths = self.paths

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                paths.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(WELCOME_PAGE)))
                self.end_headers()
                self.wfile.write(WELCOME_PAGE)

            def log_message(self, *args):
                pass
        server = http.server.ThreadingHTTPServer(("127.0.0.1", self.port), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()


def welcome_view_steps(check, downloads, page):
    """The list emptied, the welcome view shows in its place: first its local
    text (the page cannot be reached), then the maker's page, which the view
    reads out of the browser program. Each is entered with Tab and read to
    its end with the keys a screen-reader user reads with."""
    aside = downloads + "-aside"
    os.makedirs(aside, exist_ok=True)
    for name in os.listdir(downloads):
        shutil.move(os.path.join(downloads, name), os.path.join(aside, name))
    # The next scan (every 5 s) empties the list and shows the welcome view.
    time.sleep(7)
    if check.tab_to("Tab reaches the local welcome text", r"^Välkommen till Kavrelo Viziredova"):
        check.step("Down reads the local text's next sentence", ["Down"], [r"Talböcker på minneskort med ett enda klick"])
        check.step("Down reads on", ["Down"], [r"Inga nedladdade böcker hittades i nedladdningsmappen"])
    # The page can be had from now on: a book in and out again loads it.
    page.serve()
    book = os.path.join(downloads, "hemsoborna.zip")
    check.step("a book in the list is spoken", [], [r"ny bok i listan"], timeout=15,
               before=lambda: write_book(book, "MTM-1004", "Hemsöborna", "August Strindberg", "Anna Läsare", "", 0))
    os.remove(book)
    time.sleep(9)
    if check.tab_to("Tab reaches the maker's page", r"^Om Kavrelo Viziredova"):
        check.step("Tab reads the page's text", ["Tab"], [r"Kavrelo Viziredova lägger dina talböcker på minneskort"])
        check.step("Tab reaches the page's link", ["Tab"], [r"^Läs manualen"])
        check.step("Tab reaches the page's second link", ["Tab"], [r"^Mer om talböcker"])
        check.step("Shift+Tab goes back to the page's first link", ["shift+Tab"], [r"^Läs manualen"])
        # The link leads to a page of the site: the view loads it and reads
        # it from its start.
        check.step("Return follows the link, and the page it leads to is read", ["Return"],
                   [r"^Om Kavrelo Viziredova"], timeout=20)
        followed = "/manual" in page.paths
        check.results.append(("the link's page was asked for", followed, [], [] if followed else ["/manual"]))
        print("%s the link's page was asked for" % ("ok  " if followed else "FAIL"), flush=True)


ONLY_BOOKS = 200


def only_steps(check, session, args, downloads, put_in_card):
    """The steps --only names (menus, chooser), --repeat times over, from the
    book list: a shorter check to hear them many times."""
    parts = args.only.split(",")
    total = len(BOOKS)
    if "menus" in parts:
        extra = ONLY_BOOKS - len(BOOKS)
        def add_books():
            for i in range(1, extra + 1):
                write_book(os.path.join(downloads, "extra-%03d.zip" % i), "MTM-3%03d" % i, "Extrabok %03d" % i,
                           "Författare %03d" % i, "Läsare %03d" % i, "", 0)
        # The scan may meet them over two of its rounds (every 5 s).
        check.step("more books are spoken", [], [r"nya böcker i listan"], timeout=30, before=add_books)
        time.sleep(6)
        total = ONLY_BOOKS
        check.step("a card put in is spoken", [], [r"Minneskort isatt: .*KORT1"], timeout=10, before=put_in_card)
    check.tab_to("Tab reaches the book list", BOOK_TITLES, limit=24)
    for _ in range(args.repeat):
        if "menus" in parts:
            check_after_menus(check, total)
        if "chooser" in parts:
            if not open_menu_at(check.speech, r"^Inställningar"):
                key("Escape")
                check.results.append(("the list's menu offers Inställningar", False, [], ["Inställningar"]))
                continue
            check.step("the settings open on their first control", ["Return"],
                       [r"Använd Windows standardmapp för nedladdningar"])
            check.step("the standard folder is switched off", ["space"], [r"inte kryssad"])
            check.step("Tab reaches the custom folder", ["Tab"], [r"Anpassad nedladdningsmapp"])
            check_folder_chooser(check, session)
            check.step("Esc leaves the settings", ["Escape"], [BOOK_TITLES])


def run_check(args):
    home = tempfile.mkdtemp(prefix="kavrelo-orca-")
    session = Session(os.path.abspath(args.program), home, args.size, args.scale)
    started = time.monotonic()
    slow_cards = []
    try:
        session.start_desktop()
        sys.path.insert(0, HERE)
        from cards_demo import FakeSysfs  # noqa: E402
        downloads = os.path.join(home, "Hämtningar")
        with open(os.path.join(home, "config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="%s"\n' % downloads)
        sysfs = FakeSysfs(os.path.join(home, "fake"))
        cards = []
        page = WelcomePageServer()
        # No system bus: ejecting a card fails, as with a card still in use.
        session.start_program({"KAVRELO_SYSFS_ROOT": sysfs.sys, "KAVRELO_MOUNTINFO": sysfs.mountinfo,
                               "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + os.path.join(home, "no-system-bus"),
                               "KAVRELO_WELCOME_PAGE": page.url})
        check = Check(session)
        session.shots = args.shots
        big = args.book_mb or 200

        def fill_downloads():
            os.makedirs(downloads, exist_ok=True)
            for i, book in enumerate(BOOKS):
                write_book(os.path.join(downloads, book[0]), *book[1:6], big if i == 0 else 0)

        def put_in_card():
            n = len(cards) + 1
            if args.slow_card and n == 1:
                cards.append(make_slow_card(args, sysfs, "KORT1", "sd" + chr(ord("p") + n)))
                slow_cards.append(cards[-1])
            else:
                cards.append(sysfs.add_card("KORT%d" % n, "sd" + chr(ord("p") + n)))

        # First start: the download folder does not exist yet.
        check.step("first start asks for the download folder", [],
                   [r"Det verkar inte som om rätt nedladdningsmapp är angiven"], timeout=60)
        fill_downloads()
        check.step("Yes opens the settings, which say the folder in use", ["Return"],
                   [r"Inställningar", r"Använd Windows standardmapp för nedladdningar.*kryssad",
                    r"Mappen som används: " + re.escape(downloads)])
        check.step("the custom folder is readable while the standard one is used", ["Tab"],
                   [r"Anpassad nedladdningsmapp"])
        check.step("OK starts the program with its list", ["Return"], [r"Kavrelo Viziredova"], timeout=20)
        win = session.window_id("Kavrelo Viziredova")
        if win:
            subprocess.run(["xdotool", "windowactivate", "--sync", win], check=False)
        session.speech.quiet(1.0)
        if args.only:
            only_steps(check, session, args, downloads, put_in_card)
        else:
            # The list, row by row, and ticking.
            # Rows come in the order the scan met the files: each must be read once,
            # with its own author, narrator and size.
            def row_step(name, keys, previous):
                def heard_book():
                    for said in check.speech.since_mark():
                        for book in BOOKS:
                            if said.rstrip(".") == book[2] and book[2] != previous:
                                return book
                    return None
                check.speech.set_mark()
                for k in keys:
                    key(k)
                    time.sleep(0.3)
                deadline = time.monotonic() + 8
                book = None
                while book is None and time.monotonic() < deadline:
                    book = heard_book()
                    time.sleep(0.1)
                check.speech.quiet()
                heard = check.speech.since_mark()
                missing = []
                if book is None:
                    missing.append("a book's title")
                else:
                    for part in (r"^Vald kryssruta (inte )?kryssad", re.escape(book[3]), re.escape(book[4]),
                                 r"\d+,\d+ (kb|Mb|Gb)"):
                        if not any(re.search(part, said) for said in heard):
                            missing.append(part)
                    if sum(1 for said in heard if book[2] in said) != 1:
                        missing.append("the title once")
                check.results.append((name, not missing, heard, missing))
                print("%s %s" % ("ok  " if not missing else "FAIL", name), flush=True)
                for said in heard:
                    print("       heard: %s" % said, flush=True)
                for pattern in missing:
                    print("       not heard: %s" % pattern, flush=True)
                return book[2] if book else None

            check.tab_to("Tab reaches the help button, before the list", r"^Hjälp")
            title = row_step("Tab into the list speaks its first book", ["Tab"], None)
            title = row_step("Down reads the next book once, with author, narrator and size", ["Down"], title)
            row_step("Down reads the third book", ["Down"], title)
            check.step("Space unticks", ["space"], [r"^inte kryssad"])
            check.step("Space ticks", ["space"], [r"^kryssad"])
            key("space")
            check.step("Ctrl+A ticks all and says so", ["ctrl+a"], [r"^kryssad", r"Alla 3 böcker är markerade"])
            check_long_list(check, downloads)
            check_sorting_and_settings(check, session, downloads)

            # One card, a copy from the keyboard with its progress and its end.
            check.step("a card put in is spoken", [], [r"Minneskort isatt: .*KORT1"], timeout=10, before=put_in_card)
            check_after_menus(check, len(BOOKS))
            check.step("Ctrl+G asks whether to empty the card", ["ctrl+g"], [r"Vill du tömma minneskortet"])
            # Orca speaks a percent when it reaches one of the bar's value changes
            # while the panel still shows (the first at once, then every 10 s by
            # its own setting). A copy of the small books ends before Orca gets
            # there; --book-mb with a large book makes the percent a requirement.
            expect = [r"Alla böcker har kopierats"]
            if args.book_mb or args.slow_card:
                expect.insert(0, r"\d+ procent")
            copy_started = time.monotonic()
            check.step("No copies, and its end is spoken", ["Return"], expect, timeout=copy_timeout(args, 60))
            said = [x for x in check.results[-1][2] if re.search(r"\d+ procent", x)]
            print("       progress spoken: %s" % (said or "no"), flush=True)
            if args.slow_card:
                check_progress_while_copying(check, copy_started, longest_silence_allowed(args))

            # New books, a second card and a copy to all cards.
            check.step("new books are spoken", [], [r"3 nya böcker i listan"], timeout=15, before=fill_downloads)
            check.step("a second card is spoken", [], [r"Minneskort isatt: .*KORT2"], timeout=10, before=put_in_card)
            if check.tab_to("Tab reaches Alla", r"^Alla"):
                check.step("Space on Alla asks and copies to all cards", ["space"], [r"Vill du"], timeout=10)
                check.step("the copy to all cards ends", ["Return"], [r"Alla böcker har kopierats"],
                           timeout=copy_timeout(args, 30))
                on_cards = [sorted(os.listdir(os.path.join(c, "$VRDTB"))) if os.path.isdir(os.path.join(c, "$VRDTB"))
                            else [] for c in cards]
                print("       on the cards: %s" % on_cards, flush=True)

            # A card's menu and a failed eject.
            if check.tab_to("Tab reaches the first card", r"KORT1/ \("):
                check.step("Enter opens the card menu on its first item", ["Return"],
                           [r"Kopiera böcker hit|Visa i Windows Explorer"])
                check.speech.set_mark()
                for _ in range(4):
                    if check.speech.wait(r"^Mata ut", 1.0):
                        break
                    key("Down")
                check.step("a failed eject is spoken", ["Return"], [r"Misslyckades mata ut minneskortet"], timeout=20)
                check_cards_and_switches(check, sysfs, cards, fill_downloads)
            # Help.
            if check.tab_to("Tab reaches help", r"^Hjälp"):
                check.step("Enter opens help on its title", ["Return"], [r"Kavrelo Viziredova - Hjälp"])
                check.step("Tab reads the first paragraph", ["Tab"], [r"Med Kavrelo Viziredova skapar du talböcker"])
                check.step("Tab reads the second paragraph", ["Tab"], [r"När du laddar ned böcker"])
                check.step("Esc closes help", ["Escape"], [r"Hjälp"])
            welcome_view_steps(check, downloads, page)
        if args.shots:
            os.makedirs(args.shots, exist_ok=True)
            session.screenshot(os.path.join(args.shots, "orca-end.png"))
    finally:
        session.stop()
        remove_slow_cards(slow_cards)
        if args.keep:
            print("kept", home)
        else:
            shutil.rmtree(home, ignore_errors=True)
    failed = [r for r in check.results if not r[1]]
    print("%d of %d steps heard as expected in %.0f s" % (len(check.results) - len(failed), len(check.results),
                                                          time.monotonic() - started))
    return len(failed)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--size", default="1280x900x24")
    parser.add_argument("--scale", type=float)
    parser.add_argument("--explore", nargs="*", dest="keys")
    parser.add_argument("--cards", type=int, default=1)
    parser.add_argument("--wait", type=float, default=7)
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--book-mb", type=int, default=0)
    parser.add_argument("--shots")
    parser.add_argument("--only", help="only these steps, comma-separated: menus, chooser")
    parser.add_argument("--repeat", type=int, default=1, help="with --only: do the steps this many times")
    parser.add_argument("--slow-card", type=float, default=0,
                        help="the first card is a loop device writing this many MB/s (root)")
    args = parser.parse_args()
    if args.keys is not None:
        return explore(args)
    return run_check(args)


if __name__ == "__main__":
    sys.exit(main())
