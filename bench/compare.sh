#!/usr/bin/env bash
# korvod side by side with Postfix and smtp-sink on loopback (bench/compare.py says what it
# measures). Usage: bash bench/compare.sh [--messages N] [--rounds R] [--queue-sizes 1000,10000]
set -euo pipefail
exec python3 "$(dirname "$0")/compare.py" "$@"
