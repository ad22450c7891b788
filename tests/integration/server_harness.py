"""Runs the real korvod on a temporary mail tree for tests: the Windows directory with
KORVO.INI and the stack's HOSTS/SERVICES/PROTOCOL files, the mail tree with USERS.SYS and
user directories, a free loopback port, KORVO_RESOLVER=hosts (no DNS query) and a headless
console on standard output. SmtpLine speaks raw SMTP lines so tests see the exact replies.
Everything started is stopped and the tree removed by stop()."""

import os
import resource
import shutil
import signal
import socket
import subprocess
import tempfile
import time

LOCAL_NAME = "korvo.test"
BIN_DIR = os.environ.get("KORVO_BIN_DIR", "")


def crlf(text):
    return text.replace("\n", "\r\n")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, deadline=10.0, step=0.01):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


class ServerTree:
    def __init__(self, users=("alice", "bob"), smtp=None, aliases=None, timer_scale=None,
                 listen="127.0.0.1"):
        self.root = tempfile.mkdtemp(prefix="korvo-server-")
        self.windir = os.path.join(self.root, "windows")
        self.mail = os.path.join(self.root, "mail")
        self.spool = os.path.join(self.mail, "SPOOL")
        self.users = os.path.join(self.mail, "users")
        self.cfg = os.path.join(self.mail, "CFG")
        for d in (self.windir, self.spool, self.users, self.cfg):
            os.makedirs(d)
        for d in ("run", "xdg"):
            os.makedirs(os.path.join(self.root, d), mode=0o700)
        self.port = free_port()
        self.listen = listen
        self.ini = {"_GLOBAL": {"MAILDIR": self.mail},
                    "_SMTP": {"PORT": str(self.port), "LISTEN": listen, "DIRECT": "0",
                              "QUEUEMAIL": "2"},
                    "_aliases": dict(aliases or {})}
        self.ini["_SMTP"].update(smtp or {})
        self.user_names = list(users)
        for u in users:
            os.makedirs(os.path.join(self.users, u))
            self.ini[u] = {"MAILADDR": u + "@" + LOCAL_NAME}
        self.host_lines = []
        self.timer_scale = timer_scale
        self.proc = None
        self.connections = []
        self.write()

    def write(self):
        text = ""
        for section, keys in self.ini.items():
            text += "[%s]\n" % section
            for k, v in keys.items():
                text += "%s=%s\n" % (k, v)
        with open(os.path.join(self.windir, "KORVO.INI"), "w", newline="") as f:
            f.write(crlf(text))
        with open(os.path.join(self.cfg, "USERS.SYS"), "w", newline="") as f:
            f.write(crlf("".join(u + "\n" for u in self.user_names)))
        hosts = "127.0.0.1 localhost %s\n" % LOCAL_NAME
        hosts += "".join(line + "\n" for line in self.host_lines)
        with open(os.path.join(self.windir, "HOSTS"), "w") as f:
            f.write(hosts)
        with open(os.path.join(self.windir, "SERVICES"), "w") as f:
            f.write("smtp %d/tcp mail\n" % self.port)
        with open(os.path.join(self.windir, "PROTOCOL"), "w") as f:
            f.write("ip 0 IP\ntcp 6 TCP\nudp 17 UDP\n")

    def list_file(self, name, members):
        path = os.path.join(self.cfg, name + ".lst")
        with open(path, "w", newline="") as f:
            f.write(crlf("".join(m + "\n" for m in members)))
        self.ini["_aliases"][name] = path
        self.write()
        return path

    def env(self):
        env = dict(os.environ)
        env.update({
            "KORVO_WINDIR": self.windir,
            "KORVO_RUNTIME_DIR": os.path.join(self.root, "run"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "xdg"),
            "KORVO_RESOLVER": "hosts",
            "KORVO_UI": "headless",
            "KORVO_CONSOLE": "stdout",
            "KORVO_HOSTNAME": LOCAL_NAME,
        })
        env.pop("DISPLAY", None)
        if self.timer_scale:
            env["KORVO_TIMER_SCALE"] = str(self.timer_scale)
        return env

    def start(self, wait=True, file_size_limit=None, prefix=()):
        """file_size_limit: the largest file korvod may write (a full disk in small);
        prefix: a command that runs korvod (a tracer)."""
        self.out_path = os.path.join(self.root, "korvod.out")
        out = open(self.out_path, "wb")

        def limit():
            if file_size_limit:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))

        for _ in range(5):
            proc = subprocess.Popen(list(prefix) + [os.path.join(BIN_DIR, "korvod")], cwd=self.root,
                                    env=self.env(), stdout=out, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, preexec_fn=limit)
            if not wait or wait_until(lambda: self.listening() or proc.poll() is not None, 10):
                if not wait or proc.poll() is None or "address already in use" not in self.output():
                    break
            # The free port was taken by someone else between our look and korvod's bind:
            # take another one.
            proc.wait()
            self.port = free_port()
            self.ini["_SMTP"]["PORT"] = str(self.port)
            self.write()
        out.close()
        if self.proc is None:
            self.proc = proc
        if wait:
            assert self.listening(), self.output()
        return proc

    def listening(self):
        try:
            with socket.create_connection((self.listen, self.port), timeout=1) as s:
                s.settimeout(2)
                return s.recv(100).startswith(b"220")
        except OSError:
            return False

    def output(self):
        try:
            with open(self.out_path, "rb") as f:
                return f.read().decode("latin-1")
        except OSError:
            return ""

    def syslog(self):
        try:
            with open(os.path.join(self.spool, "SYSLOG.TXT"), "rb") as f:
                return f.read().decode("latin-1")
        except OSError:
            return ""

    def spool_files(self, prefix=""):
        return sorted(n for n in os.listdir(self.spool)
                      if n.upper().startswith(prefix.upper()) and n != "SYSLOG.TXT"
                      and n != "SYSLOG.BAK")

    def read_spool(self, name):
        with open(os.path.join(self.spool, name), "rb") as f:
            return f.read().decode("latin-1")

    def mailbox(self, user):
        text = ""
        folder = os.path.join(self.users, user)
        for name in sorted(os.listdir(folder)):
            if name.lower().endswith(".mbx"):
                with open(os.path.join(folder, name), "rb") as f:
                    text += f.read().decode("latin-1")
        return text

    def stop(self):
        for conn in self.connections:
            conn.close()
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def connect(self, source="127.0.0.1"):
        conn = SmtpLine(self.port, source, self.listen)
        self.connections.append(conn)
        return conn


class SmtpLine:
    """A raw SMTP connection: send bytes, read reply lines exactly as sent."""

    def __init__(self, port, source="127.0.0.1", server="127.0.0.1"):
        self.sock = socket.socket()
        self.sock.settimeout(10)
        self.sock.bind((source, 0))
        self.sock.connect((server, port))
        self.buffer = b""

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("latin-1")
        self.sock.sendall(data)

    def line(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise EOFError("connection closed; held %r" % self.buffer)
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("latin-1") + "\n"

    def cmd(self, text):
        self.send(text + "\r\n")
        return self.line().rstrip("\r\n")

    def closed(self, deadline=5):
        self.sock.settimeout(deadline)
        try:
            return self.buffer == b"" and self.sock.recv(1) == b""
        except OSError:
            return True

    def close(self):
        self.sock.close()
