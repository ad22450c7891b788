#!/usr/bin/env bash
# The race tests of mailbox readers against delivery in a longer form: mutt, s-nail, Python's
# mailbox and Dovecot over IMAP delete and rewrite a mailbox while korvod delivers MESSAGES
# messages (20000 by default) into it. Usage: scripts/mailbox-race.sh [BUILD_DIR] [MESSAGES]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
export KORVO_BIN_DIR="$build/bin" KORVO_RACE_MESSAGES="${2:-20000}"
status=0
for test in tests/interop/test_mailbox_readers_race.py tests/interop/test_dovecot_imap.py; do
  /usr/bin/python3 "$here/$test" -v || status=1
done
exit $status
