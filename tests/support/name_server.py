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
    """A port free on host for UDP and for TCP right now (dnsmasq listens on both)."""
    while True:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.bind((host, 0))
            port = s.getsockname()[1]
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as t:
            try:
                t.bind((host, port))
            except OSError:
                continue
        return port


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
    """mx: (domain, host, preference) triples; addresses: (name, dotted address) pairs; txt:
    (name, text) pairs."""

    def __init__(self, host="127.0.0.5", mx=(), addresses=(), txt=()):
        self.host = host
        self.port = free_udp_port(host)
        self.records = ["--mx-host=%s,%s,%d" % m for m in mx]
        self.records += ["--host-record=%s,%s" % a for a in addresses]
        self.records += ["--txt-record=%s,%s" % t for t in txt]
        self.process = None

    @property
    def args(self):
        args = [DNSMASQ, "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
                "--no-hosts", "--no-poll", "--bind-interfaces", "--pid-file",
                "--listen-address=" + self.host, "--port=%d" % self.port, "--local=/test/"]
        if os.getuid() == 0:
            args.append("--user=root")
        return args + self.records

    @property
    def resolver(self):
        """The KORVO_RESOLVER value that points at this server."""
        return "dns:%s:%d" % (self.host, self.port)

    def start(self, timeout=10):
        end = time.monotonic() + timeout
        for _ in range(5):
            self.process = subprocess.Popen(self.args, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.PIPE)
            # dnsmasq binds before it answers, and ends at once when it cannot: a port taken
            # by another test between our look and its bind shows as an early end.
            while self.process.poll() is None and time.monotonic() < end:
                if _query(self.host, self.port, "probe.test"):
                    return self
            if self.process.poll() is None:
                break
            why = self.process.stderr.read().decode()
            self.process.stderr.close()
            self.process = None
            if "Address already in use" not in why:
                raise RuntimeError("dnsmasq ended: " + why)
            self.port = free_udp_port(self.host)
        self.stop()
        raise RuntimeError("dnsmasq did not answer")

    def stop(self):
        if self.process:
            self.process.terminate()
            self.process.wait(timeout=10)
            self.process.stderr.close()
            self.process = None


# Record types and answer codes of the scripted server.
TYPE_A, TYPE_CNAME, TYPE_PTR, TYPE_MX, TYPE_TXT, TYPE_AAAA = 1, 5, 12, 15, 16, 28
NOERROR, SERVFAIL, NXDOMAIN = 0, 2, 3


def _name(text):
    text = text.rstrip(".")
    if not text:
        return b"\0"
    return b"".join(bytes([len(p)]) + p.encode() for p in text.split(".")) + b"\0"


def _read_name(packet, offset):
    labels = []
    while packet[offset]:
        length = packet[offset]
        labels.append(packet[offset + 1:offset + 1 + length].decode("ascii", "replace"))
        offset += 1 + length
    return ".".join(labels), offset + 1


class ScriptedNameServer:
    """A name server in this process for the answers dnsmasq cannot give: a server failure,
    silence, a null MX, AAAA records, a CNAME, long TXT records. zone maps a name to a dict of
    "A"/"AAAA" (address lists), "MX" ((preference, host) pairs; host "." is the null MX),
    "TXT" (texts, each one record, sent in strings of at most 255 bytes), "PTR" (names, under
    a name such as "2.0.0.127.in-addr.arpa"),
    "CNAME" (a target name), "rcode" (answer every query with it, e.g. SERVFAIL) or "silent"
    (answer nothing). A name not in the zone gets NXDOMAIN; a name without records of the type
    asked gets an empty answer. Queries seen are kept in queries as (name, type)."""

    def __init__(self, zone, host="127.0.0.5"):
        import threading
        self.zone = {k.lower().rstrip("."): v for k, v in zone.items()}
        self.host = host
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((host, 0))
        self.port = self.socket.getsockname()[1]
        self.queries = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)

    @property
    def resolver(self):
        return "dns:%s:%d" % (self.host, self.port)

    def start(self):
        self.socket.settimeout(0.2)
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=5)
        self.socket.close()

    def _serve(self):
        while not self._stop.is_set():
            try:
                packet, client = self.socket.recvfrom(1500)
            except OSError:
                continue
            answer = self._answer(packet)
            if answer:
                self.socket.sendto(answer, client)

    def _records(self, name, qtype, depth=0):
        entry = self.zone.get(name.lower())
        if entry is None or depth > 8:
            return []
        if "CNAME" in entry and qtype != TYPE_CNAME:
            target = entry["CNAME"]
            return [(name, TYPE_CNAME, _name(target))] + self._records(target, qtype, depth + 1)
        out = []
        if qtype == TYPE_A:
            out = [(name, TYPE_A, socket.inet_pton(socket.AF_INET, a)) for a in entry.get("A", ())]
        elif qtype == TYPE_AAAA:
            out = [(name, TYPE_AAAA, socket.inet_pton(socket.AF_INET6, a))
                   for a in entry.get("AAAA", ())]
        elif qtype == TYPE_PTR:
            out = [(name, TYPE_PTR, _name(h)) for h in entry.get("PTR", ())]
        elif qtype == TYPE_MX:
            out = [(name, TYPE_MX, struct.pack(">H", p) + _name(h)) for p, h in entry.get("MX", ())]
        elif qtype == TYPE_TXT:
            for text in entry.get("TXT", ()):
                data = text.encode()
                pieces = [data[i:i + 255] for i in range(0, len(data), 255)] or [b""]
                out.append((name, TYPE_TXT, b"".join(bytes([len(p)]) + p for p in pieces)))
        return out

    def _answer(self, packet):
        if len(packet) < 12:
            return None
        ident, flags = struct.unpack(">HH", packet[:4])
        name, end = _read_name(packet, 12)
        qtype = struct.unpack(">H", packet[end:end + 2])[0]
        question = packet[12:end + 4]
        self.queries.append((name.lower(), qtype))
        entry = self.zone.get(name.lower())
        if entry is not None and entry.get("silent"):
            return None
        rcode = NXDOMAIN if entry is None else entry.get("rcode", NOERROR)
        records = self._records(name, qtype) if rcode == NOERROR else []
        header = struct.pack(">HHHHHH", ident, 0x8400 | (flags & 0x0100) | rcode, 1,
                             len(records), 0, 0)
        body = b""
        for owner, rtype, data in records:
            body += _name(owner) + struct.pack(">HHIH", rtype, 1, 60, len(data)) + data
        return header + question + body
