#!/usr/bin/env bash
# Runs the mail system on a demo tree: installs what is missing, builds, creates the demo
# tree once (scripts/make-demo-tree.sh: users alice, bob and carol; a later run keeps it with
# the users you added and the mail delivered, --reset builds it anew), then starts korvod in
# the foreground on an unprivileged port with its console on standard output (headless
# unless a display is there). DIRECT 0 and no GATE: nothing leaves this machine. Stop it
# with Ctrl-C.
#   PORT=2525 KORVO_DEMO_DIR=~/korvo-demo bash scripts/demo.sh [--reset]
set -euo pipefail
reset=()
if [ "${1:-}" = "--reset" ]; then
  reset=(--reset)
fi
cd "$(dirname "$0")/.."
REPO=$PWD
PORT=${PORT:-2525}
DEMO=${KORVO_DEMO_DIR:-$HOME/korvo-demo}

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target korvod korvod1 korvo1 korvocfg

eval "$(bash scripts/make-demo-tree.sh "${reset[@]}" "$DEMO" "$PORT")"
ini="$DEMO/windows/KORVO.INI"
# The port, DIRECT 0 and no GATE, whatever the tree had.
python3 - "$ini" "$PORT" <<'PY'
import re, sys
path, port = sys.argv[1], sys.argv[2]
text = open(path, newline="").read().replace("\r\n", "\n")
lines, out, section = text.split("\n"), [], None
for line in lines:
    m = re.match(r"\s*\[(.*)\]\s*$", line)
    if m:
        section = m.group(1).lower()
    elif section == "_smtp" and re.match(r"\s*(port|listen|direct|gate)\s*=", line, re.I):
        continue
    out.append(line)
    if m and section == "_smtp":
        out += ["PORT=%s" % port, "LISTEN=127.0.0.1", "DIRECT=0"]
if not any(re.match(r"\s*\[_smtp\]", l, re.I) for l in out):
    out += ["[_SMTP]", "PORT=%s" % port, "LISTEN=127.0.0.1", "DIRECT=0"]
open(path, "w", newline="").write("\r\n".join(out))
PY
cat <<TEXT
korvod listens on 127.0.0.1 port $PORT (mail tree $DEMO/mail). Send it a message with
  swaks --server 127.0.0.1 --port $PORT --from you@example.test --to alice@korvo.demo
or
  python3 -c 'import smtplib; smtplib.SMTP("127.0.0.1", $PORT).sendmail("you@example.test", ["alice@korvo.demo"], "Subject: hi\r\n\r\nhello\r\n")'
The message is delivered by korvod1 into $DEMO/mail/users/alice/ (the .mbx file there).
The log is $DEMO/mail/SPOOL/SYSLOG.TXT. Add a user (kept on the next run) with
  KORVO_WINDIR=$KORVO_WINDIR $REPO/build/bin/korvocfg user add dave --fullname "Dave Demo"
Stop the server with Ctrl-C.
TEXT
cd "$DEMO"
exec env KORVO_WINDIR="$KORVO_WINDIR" \
    KORVO_RESOLVER="$KORVO_RESOLVER" KORVO_HOSTNAME="$KORVO_HOSTNAME" KORVO_CONSOLE=stdout \
    "$REPO/build/bin/korvod"
