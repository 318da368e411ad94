#!/usr/bin/python3
"""A virtual display and a session bus of their own, for the checks that read the program
as a screen reader does.

Used as a module (start_display, start_session_bus) and as a command:

    desktop_session.py [--size WxHxD] [--a11y] -- COMMAND [ARGS...]

runs COMMAND with DISPLAY and DBUS_SESSION_BUS_ADDRESS set, then ends the
display and the bus; its exit code is the command's. Unlike xvfb-run it also
works inside a private PID namespace (unshare -pf --mount-proc), which the
checks use because the program allows one running copy per machine.
"""
import argparse
import os
import signal
import subprocess
import sys


def start_display(size):
    """Starts Xvfb on a free display number; returns the process and the display name."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", size, "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def start_session_bus():
    """Starts a session bus; returns its address and the daemon's process id."""
    output = subprocess.check_output(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                                     text=True).split()
    return output[0], int(output[1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", default="1280x900x24")
    parser.add_argument("--a11y", action="store_true",
                        help="start the accessibility bus first, as a screen reader does")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command")
    xvfb, display = start_display(args.size)
    address, bus_pid = start_session_bus()
    env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=address)
    try:
        if args.a11y:
            subprocess.run(["/usr/bin/python3", "-c", "import pyatspi; pyatspi.Registry.getDesktop(0)"],
                           env=env, check=True)
        return subprocess.call(command, env=env)
    finally:
        os.kill(bus_pid, signal.SIGTERM)
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
