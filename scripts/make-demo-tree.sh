#!/usr/bin/env bash
# Creates a demo mail tree in the given directory (created if missing; never the source
# tree): a Windows directory with KORVO.INI and the network stack's HOSTS and SERVICES
# files, and a mail tree with USERS.SYS, a directory per user, a "postmaster" alias and a
# small list alias. The server of the tree listens on loopback only and sends nothing away
# (LISTEN=127.0.0.1, DIRECT=0, no GATE). A tree that exists already is kept as it is (users
# added with korvocfg, mail delivered); --reset removes it and builds it anew. Prints the
# variables a program run on the tree needs.
#   usage: scripts/make-demo-tree.sh [--reset] DIR [SMTP_PORT]
set -euo pipefail
reset=0
if [ "${1:-}" = "--reset" ]; then
  reset=1
  shift
fi
if [ $# -lt 1 ]; then
  echo "usage: $0 [--reset] DIR [SMTP_PORT]" >&2
  exit 2
fi
dir=$1
port=${2:-2525}
src=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
case "$dir/" in
  "$src"/*) echo "$0: the demo tree must not be inside the source tree" >&2; exit 2 ;;
esac

win=$dir/windows
mail=$dir/mail
print_environment() {
  echo "KORVO_WINDIR=$win"
  echo "KORVO_RESOLVER=hosts"
  echo "KORVO_HOSTNAME=korvo.demo"
}
if [ -f "$win/KORVO.INI" ] && [ $reset = 0 ]; then
  print_environment
  exit 0
fi
if [ $reset = 1 ]; then
  rm -rf "$win" "$mail"
fi
users=(alice bob carol)
mkdir -p "$win" "$mail/SPOOL" "$mail/CFG" "$mail/users"

# Text files of the mail tree carry CR LF line ends, as the programs write them.
crlf() { sed 's/$/\r/'; }

{
  echo "[_GLOBAL]"
  echo "MAILDIR=$mail"
  echo "HOSTNAME=korvo.demo"
  echo "TZ=UTC"
  echo "DEBUG=0"
  echo "[_SMTP]"
  echo "PORT=$port"
  echo "LISTEN=127.0.0.1"
  echo "TIMER=30"
  echo "DIRECT=0"
  echo "QUEUEMAIL=1"
  echo "[_MAIL]"
  echo "USERID=alice"
  echo "[_aliases]"
  echo "postmaster=alice"
  echo "staff=$mail/CFG/staff.lst"
  for u in "${users[@]}"; do
    echo "[$u]"
    echo "MAILADDR=$u@korvo.demo"
    echo "FULLNAME=${u^} Demo"
  done
} | crlf > "$win/KORVO.INI"

printf '%s\n' "${users[@]}" | crlf > "$mail/CFG/USERS.SYS"
printf '%s\n' "postmaster Mail administrator" "staff Everybody" | crlf > "$mail/CFG/ALIASES.SYS"
printf '%s\n' "alice" "Bob Demo <bob>" "<carol>" | crlf > "$mail/CFG/staff.lst"
for u in "${users[@]}"; do mkdir -p "$mail/users/$u"; done

printf '%s\n' "127.0.0.1 korvo.demo localhost" > "$win/HOSTS"
printf '%s\n' "smtp $port/tcp mail" > "$win/SERVICES"
printf '%s\n' "ip 0 IP" "tcp 6 TCP" "udp 17 UDP" > "$win/PROTOCOL"

print_environment
