#!/usr/bin/env bash
# Creates a demo mail tree in the given directory (created if missing; never the source
# tree): a Windows directory with KORVO.INI and the network stack's HOSTS and SERVICES
# files, and a mail tree with USERS.SYS, a directory per user, a "postmaster" alias and a
# small list alias. Prints the variables a program run on the tree needs.
#   usage: scripts/make-demo-tree.sh DIR [SMTP_PORT]
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 DIR [SMTP_PORT]" >&2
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
  echo "TIMER=30"
  echo "DIRECT=1"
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

echo "KORVO_WINDIR=$win"
echo "KORVO_RESOLVER=hosts"
echo "KORVO_HOSTNAME=korvo.demo"
