#!/usr/bin/env bash
# Sets up the machine, builds the program with its tests and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build_dir=${BUILD_DIR:-build}
BUILD_DIR=$build_dir bash scripts/build.sh -DKAVRELO_BUILD_TESTS=ON "$@"
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" --timeout 300
