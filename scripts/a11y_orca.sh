#!/usr/bin/env bash
# Builds the program and does the whole job by keyboard while the Orca screen
# reader listens (see scripts/a11y_orca.py): first start and the folder
# question, the book list row by row, ticking, a long list by End and Page
# Up/Down, ticking all and none, sorting from the list's menu, the settings
# dialog with a mistyped folder and the folder chooser, a download folder
# gone, one card then two, a copy to one card and to all cards, a failed
# eject, help, and the welcome page read and its link followed with Return.
# Prints what Orca said at each step; the exit code is the number of steps
# not heard as expected.
# Extra arguments go to the script (--keep, --shots DIR, --book-mb MB,
# --slow-card MBPS: the first card a loop device writing that fast, root).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build} bash scripts/build.sh
# A PID namespace of its own: the program allows one copy per machine and
# Orca one instance per user.
exec unshare -pf --mount-proc --kill-child /usr/bin/python3 scripts/a11y_orca.py \
  "${BUILD_DIR:-build}/KavreloMinnesKort" "$@"
