#!/usr/bin/env bash
# Builds the program and prints its accessibility tree as a screen reader
# (AT-SPI) sees it, on a virtual display with a session bus of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build} bash scripts/build.sh
exec unshare -pf --mount-proc --kill-child /usr/bin/python3 scripts/desktop_session.py -- /usr/bin/python3 scripts/a11y_dump.py "${BUILD_DIR:-build}/KavreloMinnesKort"
