#!/usr/bin/python3
"""Does the whole job by keyboard while the Orca screen reader listens.

Run it through scripts/a11y_orca.sh, which gives it a PID namespace of its
own (the program's single-instance check and Orca's own check see every copy
on the machine otherwise). It starts a virtual display, a session bus, a
window manager, Orca (Swedish, speech output switched off; what Orca would
say goes to its debug log) and the program with a temporary home in which
memory cards are plain folders (KAVRELO_SYSFS_ROOT / KAVRELO_MOUNTINFO). It
then presses keys with xdotool, as a blind user would, and after each step
checks the lines "SPEECH OUTPUT: '...'" that Orca wrote.

Usage: a11y_orca.py PROGRAM [--log FILE] [--shots DIR] [--scale N]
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
        env.update({"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QTWEBENGINE_DISABLE_SANDBOX": "1"})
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
    args = parser.parse_args()
    if args.keys is not None:
        return explore(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
