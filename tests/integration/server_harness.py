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
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tree_files import LOCAL_NAME, TreeFiles, crlf  # noqa: E402,F401 (crlf for the tests)
from waits import free_port, wait_until  # noqa: E402,F401 (wait_until for the tests)

BIN_DIR = os.environ.get("KORVO_BIN_DIR", "")
DOTLOCKS = ".dotlocks"  # in the spool: the mailboxes' dotlock files, kept between deliveries
SPENT = ".spent"  # in the spool: lock and spool files korvod and its agents reuse


def bin_with_agent_wrapper(wrapper):
    """A temporary bin folder with korvod and, as korvod1, the given shell script, which runs
    the real agent as korvod1.real beside it; the caller removes the folder."""
    folder = tempfile.mkdtemp(prefix="korvo-agents-")
    for name, as_name in (("korvod", "korvod"), ("korvod1", "korvod1.real")):
        # Not a symbolic link: korvod looks for korvod1 beside the file it runs from.
        try:
            os.link(os.path.join(BIN_DIR, name), os.path.join(folder, as_name))
        except OSError:
            shutil.copy2(os.path.join(BIN_DIR, name), os.path.join(folder, as_name))
    path = os.path.join(folder, "korvod1")
    with open(path, "w") as f:
        f.write(wrapper)
    os.chmod(path, 0o755)
    return folder


def alive(pid):
    """Whether the process runs (a zombie waiting to be reaped counts as ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def outside_address():
    """This machine's address outside the loopback network (the one a route to the outside
    would use; a UDP connect sends nothing), or None when it has none."""
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.connect(("192.0.2.1", 9))
            address = s.getsockname()[0]
    except OSError:
        return None
    return None if address.startswith("127.") else address


class ServerTree(TreeFiles):
    def __init__(self, users=("alice", "bob"), smtp=None, aliases=None, timer_scale=None,
                 listen="127.0.0.1"):
        port = free_port()
        smtp_keys = {"PORT": str(port), "LISTEN": listen, "DIRECT": "0", "QUEUEMAIL": "2"}
        smtp_keys.update(smtp or {})
        super().__init__("korvo-server-", users, {}, smtp_keys, aliases)
        self.port = port
        self.listen = listen
        self.timer_scale = timer_scale
        self.proc = None
        self.started = []  # every korvod started, so stop() ends each one still running
        self.connections = []
        self.extra_env = {}
        self.bin_dir = BIN_DIR  # korvod starts the korvod1 it finds beside itself
        self.write()

    def list_file(self, name, members):
        path = os.path.join(self.cfg, name + ".lst")
        with open(path, "w", newline="") as f:
            f.write(crlf("".join(m + "\n" for m in members)))
        self.ini["_aliases"][name] = path
        self.write()
        return path

    def env(self):
        env = self.program_env(KORVO_CONSOLE="stdout")
        if self.timer_scale:
            env["KORVO_TIMER_SCALE"] = str(self.timer_scale)
        env.update(self.extra_env)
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
            command = list(prefix) + [os.path.join(self.bin_dir, "korvod")]
            proc = subprocess.Popen(command, cwd=self.root, env=self.env(), stdout=out,
                                    stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                    preexec_fn=limit)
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
        self.started.append(proc)
        if self.proc is None:
            self.proc = proc
        if wait:
            assert self.listening(), self.output()
        return proc

    def listening(self):
        # A LISTEN list: its first address answers for the whole.
        try:
            first = self.listen.split(",")[0].strip() or "127.0.0.1"
            with socket.create_connection((first, self.port), timeout=1) as s:
                s.settimeout(2)
                if not s.recv(100).startswith(b"220"):
                    return False
                # The probe ends its session and waits for the server's close, so that it
                # holds no slot (nor a place under PEERLIMIT) once start() returns.
                s.sendall(b"QUIT\r\n")
                while s.recv(100):
                    pass
                return True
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
        # The hidden directories where korvod keeps the files it is done with and the
        # mailboxes' dotlock files are not spool files; spent_files() lists the first.
        return sorted(n for n in os.listdir(self.spool)
                      if n.upper().startswith(prefix.upper()) and n != "SYSLOG.TXT"
                      and n != "SYSLOG.BAK" and n != "KORVOD.PID" and n not in (SPENT, DOTLOCKS))

    def spent_files(self):
        folder = os.path.join(self.spool, SPENT)
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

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
        for proc in [self.proc] + self.started:
            if proc and proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def connect(self, source="127.0.0.1", server=None):
        conn = SmtpLine(self.port, source, server or self.listen.split(",")[0].strip())
        self.connections.append(conn)
        return conn


def transaction(conn, recipient="<alice>", subject="good"):
    """A whole transaction on an SmtpLine (recipient: one address or a list of them);
    returns the reply to the final dot."""
    assert conn.cmd("MAIL FROM:<good@client.test>").startswith("250")
    for address in [recipient] if isinstance(recipient, str) else recipient:
        reply = conn.cmd("RCPT TO:" + address)
        assert reply.startswith("250"), reply
    assert conn.cmd("DATA").startswith("354")
    conn.send("Subject: %s\r\n\r\nbody of %s\r\n.\r\n" % (subject, subject))
    return conn.line().rstrip("\r\n")


class SmtpLine:
    """A raw SMTP connection: send bytes, read reply lines exactly as sent."""

    def __init__(self, port, source="127.0.0.1", server="127.0.0.1"):
        self.sock = socket.socket(socket.AF_INET6 if ":" in server else socket.AF_INET)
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
