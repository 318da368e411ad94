#!/usr/bin/env bash
# Builds the program, fills a temporary download folder with books and reads
# the book list as a screen reader (AT-SPI) sees it, on a virtual display
# with a session bus of its own. An optional argument names a screenshot file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build} bash scripts/build.sh
exec unshare -pf --mount-proc --kill-child /usr/bin/python3 scripts/desktop_session.py -- /usr/bin/python3 scripts/a11y_books.py \
  "${BUILD_DIR:-build}/KavreloMinnesKort" "$@"
