"""Waiting helpers shared by the tests, the fault harness and the benchmarks: a free
loopback port picked by the system, whether ::1 can be listened on, and a poll of a condition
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


def wait_until(predicate, deadline=10.0, step=0.01):
    """Polls predicate until it holds or deadline seconds pass; returns its last value."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(step)
    return predicate()
