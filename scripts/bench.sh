#!/usr/bin/env bash
# Benchmark of korvod on loopback: 1 and 20 concurrent sessions send 1 KB messages to local
# users (bench/smtp_load). Prints messages accepted per second, the time until every message
# is in its mailbox (delivered by the korvod1 processes korvod starts) and the server's peak
# memory. Usage: bash scripts/bench.sh [messages-per-session-for-1] [messages-per-session-for-20]
# KORVO_BENCH_DIR puts the mail tree on another file system (default /tmp); KORVO_BENCH_KEEP=1
# keeps each tree (its SYSLOG.TXT shows every reply) instead of removing it.
set -euo pipefail
cd "$(dirname "$0")/.."
single=${1:-500}
multi=${2:-100}
build=build-bench
if [ -n "${KORVO_BENCH_BIN:-}" ]; then
    bin=$KORVO_BENCH_BIN  # executables built elsewhere
else
    cmake -S . -B "$build" -G Ninja >/dev/null
    cmake --build "$build" --target korvod korvod1 smtp_load >/dev/null
    bin="$PWD/$build/bin"
fi

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

run_case() {
    local sessions=$1 per_session=$2
    local root port users="" rcpts="" total=$((sessions * per_session))
    root=$(mktemp -d "${KORVO_BENCH_DIR:-/tmp}/korvo-bench.XXXXXX")
    port=$(free_port)
    mkdir -p "$root/win" "$root/run" "$root/mail/SPOOL" "$root/mail/CFG" "$root/mail/users"
    chmod 700 "$root/run"
    for i in $(seq -w 0 19); do
        users+="u$i"$'\r\n'
        rcpts+="u$i,"
        mkdir -p "$root/mail/users/u$i"
    done
    printf '%s' "$users" >"$root/mail/CFG/USERS.SYS"
    printf '[_GLOBAL]\r\nMAILDIR=%s\r\n[_SMTP]\r\nPORT=%s\r\nLISTEN=127.0.0.1\r\nDIRECT=0\r\n' "$root/mail" "$port" \
        >"$root/win/KORVO.INI"
    printf '127.0.0.1 localhost bench.test\n' >"$root/win/HOSTS"
    printf 'smtp %s/tcp\n' "$port" >"$root/win/SERVICES"
    env -C "$root" KORVO_WINDIR="$root/win" KORVO_RUNTIME_DIR="$root/run" \
        KORVO_RESOLVER=hosts KORVO_UI=headless KORVO_HOSTNAME=bench.test \
        "$bin/korvod" >"$root/korvod.out" 2>&1 &
    local pid=$!
    for _ in $(seq 200); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        sleep 0.05
    done
    local t0 t1 t2
    t0=$(date +%s.%N)
    local load
    load=$("$bin/smtp_load" --port "$port" --sessions "$sessions" --messages "$per_session" \
        --size 1024 --rcpt "${rcpts%,}" || true)
    t1=$(date +%s.%N)
    echo "  $load"
    total=$(echo "$load" | awk '{print $4}')
    local delivered=0
    for _ in $(seq 6000); do
        delivered=$(cat "$root"/mail/users/*/*.mbx 2>/dev/null | grep -c '^X-Bench:' || true)
        [ "$delivered" -ge "$total" ] && break
        sleep 0.05
    done
    t2=$(date +%s.%N)
    local peak
    peak=$(awk '/VmHWM/ {print $2 " " $3}' "/proc/$pid/status" 2>/dev/null || echo "?")
    echo "  delivered $delivered/$total; all in mailboxes after $(echo "$t2 - $t0" | bc) s" \
        "(acceptance took $(echo "$t1 - $t0" | bc) s); korvod peak memory $peak"
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [ -n "${KORVO_BENCH_KEEP:-}" ] && echo "  kept $root" || rm -rf "$root"
}

echo "1 session, $single messages of 1 KB:"
run_case 1 "$single"
echo "20 sessions, $multi messages of 1 KB each:"
run_case 20 "$multi"
