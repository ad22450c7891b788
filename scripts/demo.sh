#!/usr/bin/env bash
# Runs the mail system on a demo tree: installs what is missing, builds, creates the demo
# tree (users alice and bob), then starts korvod in the foreground on an unprivileged port
# with its console on standard output (headless unless a display is there). DIRECT 0 and no
# GATE: nothing leaves this machine. Stop it with Ctrl-C.
#   PORT=2525 KORVO_DEMO_DIR=~/korvo-demo bash scripts/demo.sh
set -euo pipefail
cd "$(dirname "$0")/.."
REPO=$PWD
PORT=${PORT:-2525}
DEMO=${KORVO_DEMO_DIR:-$HOME/korvo-demo}
NAME=korvo.demo

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target korvod korvod1 korvo1

if [ -f scripts/make-demo-tree.sh ]; then
    bash scripts/make-demo-tree.sh "$DEMO" "$PORT"
else
    mkdir -p "$DEMO/windows" "$DEMO/mail/SPOOL" "$DEMO/mail/CFG" "$DEMO/mail/users/alice" \
        "$DEMO/mail/users/bob"
    printf 'alice\r\nbob\r\n' >"$DEMO/mail/CFG/USERS.SYS"
    printf '[_GLOBAL]\r\nMAILDIR=%s\r\n[_SMTP]\r\nDIRECT=0\r\n[_aliases]\r\npostmaster=alice\r\n' \
        "$DEMO/mail" >"$DEMO/windows/KORVO.INI"
    printf '[alice]\r\nMAILADDR=alice@%s\r\n[bob]\r\nMAILADDR=bob@%s\r\n' "$NAME" "$NAME" \
        >>"$DEMO/windows/KORVO.INI"
    printf '127.0.0.1 localhost %s\n' "$NAME" >"$DEMO/windows/HOSTS"
fi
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
    elif section == "_smtp" and re.match(r"\s*(port|direct|gate)\s*=", line, re.I):
        continue
    out.append(line)
    if m and section == "_smtp":
        out += ["PORT=%s" % port, "DIRECT=0"]
if not any(re.match(r"\s*\[_smtp\]", l, re.I) for l in out):
    out += ["[_SMTP]", "PORT=%s" % port, "DIRECT=0"]
open(path, "w", newline="").write("\r\n".join(out))
PY
printf 'smtp %s/tcp mail\n' "$PORT" >"$DEMO/windows/SERVICES"
mkdir -p "$DEMO/run" && chmod 700 "$DEMO/run"

cat <<TEXT
korvod listens on 127.0.0.1 port $PORT (mail tree $DEMO/mail). Send it a message with
  swaks --server 127.0.0.1 --port $PORT --from you@example.test --to alice@$NAME
or
  python3 -c 'import smtplib; smtplib.SMTP("127.0.0.1", $PORT).sendmail("you@example.test", ["alice@$NAME"], "Subject: hi\r\n\r\nhello\r\n")'
The message is delivered by korvod1 into $DEMO/mail/users/alice/ (the .mbx file there).
Stop the server with Ctrl-C.
TEXT
cd "$DEMO"
exec env KORVO_WINDIR="$DEMO/windows" KORVO_RUNTIME_DIR="$DEMO/run" KORVO_RESOLVER=hosts \
    KORVO_HOSTNAME="$NAME" KORVO_CONSOLE=stdout "$REPO/build/bin/korvod"
