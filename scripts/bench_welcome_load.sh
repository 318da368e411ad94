#!/usr/bin/env bash
# How the main program fares beside a heavy welcome page (many links, loaded
# again every moment) against a plain one; see scripts/bench_welcome_load.py.
# Run as the footprint bench runs: in a PID namespace of its own (the
# program's single-instance check sees no other copies), as the user nobody
# when started as root (the browser engine's sandbox).
#   scripts/bench_welcome_load.sh [path/to/KavreloMinnesKort] [--links N] [--reload-ms MS] [--seconds S]
exec env KAVRELO_BENCH_SCRIPT=scripts/bench_welcome_load.py "$(dirname "$0")/bench_footprint.sh" "$@"
