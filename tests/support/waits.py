"""Waiting helpers shared by the tests, the fault harness and the benchmarks: a free
loopback port picked by the system, whether ::1 can be listened on, one of the machine's own
global IPv6 addresses, and a poll of a condition
against a deadline (tests never sleep a fixed time for a result)."""

import socket
import time


def free_port(host="127.0.0.1"):
    """A TCP port that is free on host right now (the system picks it)."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def ipv6_loopback():
    """Whether this machine can listen on ::1 (a fresh Debian machine normally can)."""
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


def own_ipv6_address():
    """One of this machine's global IPv6 addresses (not loopback, not link-local), or None."""
    try:
        with open("/proc/net/if_inet6") as f:
            rows = [line.split() for line in f]
    except OSError:
        return None
    for row in rows:
        if len(row) >= 4 and row[3] == "00":  # scope: global
            return socket.inet_ntop(socket.AF_INET6, bytes.fromhex(row[0]))
    return None


def wait_until(predicate, deadline=10.0, step=0.01):
    """Polls predicate until it holds or deadline seconds pass; returns its last value."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(step)
    return predicate()
