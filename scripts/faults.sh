#!/usr/bin/env bash
# Fault harness: ROUNDS rounds of real korvod, korvod1 and korvo1 under load, one injected
# fault per round chosen from SEED (kills, failed system calls, a full disk, a peer that
# drops, a stop of korvod), then an account of every message. Further options go to
# tests/faults/faults.py (--jobs, --kind, --round, --keep, --tolerate, --json). Uses the
# programs in build/bin unless KORVO_BIN_DIR names others.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-40}"
seed="${2:-1225}"
shift $(( $# < 2 ? $# : 2 ))
export KORVO_BIN_DIR="${KORVO_BIN_DIR:-$PWD/build/bin}"
exec /usr/bin/python3 tests/faults/faults.py "$rounds" "$seed" "$@"
