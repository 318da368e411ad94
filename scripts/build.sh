#!/usr/bin/env bash
# Configures and builds into ${BUILD_DIR:-build}. Extra CMake options may follow.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja "$@"
cmake --build "$build_dir" --parallel "$(nproc)"
