#!/usr/bin/env bash
# Sets up the machine, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build} bash scripts/build.sh -DKAVRELO_BUILD_TESTS=OFF -DKAVRELO_BUILD_BENCH=OFF
# The welcome view's browser program (Qt WebEngine) refuses its sandbox as root.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
exec "${BUILD_DIR:-build}/KavreloMinnesKort" "$@"
