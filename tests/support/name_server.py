"""A real name server for tests: dnsmasq on one 127.x address and an unprivileged UDP port,
answering only from the records given on its command line (no upstream, no hosts file,
authoritative NXDOMAIN for the rest of .test). start() waits until it answers a query;
stop() ends it. available() tells whether dnsmasq is installed."""

import os
import shutil
import socket
import struct
import subprocess
import time

DNSMASQ = shutil.which("dnsmasq") or "/usr/sbin/dnsmasq"


def available():
    return os.access(DNSMASQ, os.X_OK)


def free_udp_port(host):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def _query(host, port, name):
    """One A query; True when any answer came back."""
    packet = struct.pack(">HHHHHH", 0x4b56, 0x0100, 1, 0, 0, 0)
    packet += b"".join(bytes([len(p)]) + p.encode() for p in name.split(".")) + b"\0"
    packet += struct.pack(">HH", 1, 1)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.settimeout(0.2)
        try:
            s.sendto(packet, (host, port))
            return len(s.recv(512)) > 0
        except OSError:
            return False


class NameServer:
    """mx: (domain, host, preference) triples; addresses: (name, dotted address) pairs."""

    def __init__(self, host="127.0.0.5", mx=(), addresses=()):
        self.host = host
        self.port = free_udp_port(host)
        self.args = [DNSMASQ, "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
                     "--no-hosts", "--no-poll", "--bind-interfaces", "--pid-file",
                     "--listen-address=" + host, "--port=%d" % self.port, "--local=/test/"]
        if os.getuid() == 0:
            self.args.append("--user=root")
        self.args += ["--mx-host=%s,%s,%d" % m for m in mx]
        self.args += ["--host-record=%s,%s" % a for a in addresses]
        self.process = None

    @property
    def resolver(self):
        """The KORVO_RESOLVER value that points at this server."""
        return "dns:%s:%d" % (self.host, self.port)

    def start(self, timeout=10):
        self.process = subprocess.Popen(self.args, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.process.poll() is not None:
                raise RuntimeError("dnsmasq ended: " + self.process.stderr.read().decode())
            if _query(self.host, self.port, "probe.test"):
                return self
        self.stop()
        raise RuntimeError("dnsmasq did not answer")

    def stop(self):
        if self.process:
            self.process.terminate()
            self.process.wait(timeout=10)
            self.process.stderr.close()
            self.process = None
