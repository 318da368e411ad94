#!/usr/bin/env bash
# Builds an optimised tree and runs every benchmark; figures go to stdout.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=build-bench bash scripts/build.sh -DCMAKE_BUILD_TYPE=Release -DKAVRELO_BUILD_TESTS=ON -DKAVRELO_BUILD_BENCH=ON
for b in build-bench/bench/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done
