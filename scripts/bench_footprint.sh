#!/usr/bin/env bash
# Start-up time and memory (PSS over the program's whole process tree) with
# books listed, with the welcome view showing, and listed again; see
# scripts/bench_footprint.py. The program runs in a PID namespace of its own,
# so its single-instance check does not see other running copies.
#   scripts/bench_footprint.sh [path/to/KavreloMinnesKort] [--books N] [--runs N]
# KAVRELO_BENCH_SCRIPT runs another bench of the running program the same way
# (scripts/bench_welcome_load.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${KAVRELO_BENCH_SCRIPT:-scripts/bench_footprint.py}
program=${1:-${BUILD_DIR:-build}/KavreloMinnesKort}
shift || true
if [ "$(id -u)" -eq 0 ]; then
  # Measured as an ordinary user runs it, with the browser engine's sandbox
  # (which the engine refuses as root): the program must be readable by nobody.
  exec unshare -pf --mount-proc --kill-child setpriv --reuid=nobody --regid=nogroup --clear-groups -- \
    env HOME="${TMPDIR:-/tmp}" dbus-run-session -- /usr/bin/python3 "$bench" "$program" "$@"
fi
exec unshare -r -pf --mount-proc --kill-child dbus-run-session -- /usr/bin/python3 "$bench" "$program" "$@"
