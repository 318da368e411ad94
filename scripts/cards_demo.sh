#!/usr/bin/env bash
# Runs the program with folders presented as memory cards on a virtual
# display, prints the card buttons as a screen reader sees them and saves
# screenshots (see scripts/cards_demo.py). Extra arguments go to the script:
#   scripts/cards_demo.sh OUTDIR [--cards N] [--copy] [--book-mb MB]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
exec xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- /usr/bin/python3 scripts/cards_demo.py \
  "$BUILD_DIR/KavreloMinnesKort" "$@"
