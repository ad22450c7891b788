"""A temporary mail tree for running korvod1 against remote hosts: the Windows directory with
KORVO.INI and the stack's HOSTS/SERVICES files, the mail tree with USERS.SYS and user
directories, queue entries written as the server writes them, and a run of korvod1 with
KORVO_RESOLVER=hosts (no DNS query) and a fast reply timer. Removed by cleanup()."""

import os
import shutil
import socket
import subprocess
import tempfile

LOCAL_NAME = "korvo.test"


def crlf(text):
    return text.replace("\n", "\r\n")


class RemoteTree:
    def __init__(self, users=("alice", "bob")):
        self.root = tempfile.mkdtemp(prefix="korvo-remote-")
        self.windir = os.path.join(self.root, "windows")
        self.mail = os.path.join(self.root, "mail")
        self.spool = os.path.join(self.mail, "SPOOL")
        self.users = os.path.join(self.mail, "users")
        self.cfg = os.path.join(self.mail, "CFG")
        for d in (self.windir, self.spool, self.users, self.cfg):
            os.makedirs(d)
        for d in ("run", "xdg"):
            os.makedirs(os.path.join(self.root, d), mode=0o700)
        self.ini = {"_GLOBAL": {"MAILDIR": self.mail, "HOSTNAME": LOCAL_NAME, "DEBUG": "1"},
                    "_SMTP": {}, "_aliases": {}}
        self.user_names = list(users)
        for u in users:
            os.makedirs(os.path.join(self.users, u))
            self.ini[u] = {"MAILADDR": u + "@" + LOCAL_NAME}
        self.host_lines = []
        self.port = 25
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
        system = socket.gethostname()
        hosts = "127.0.0.1 localhost %s %s\n" % (LOCAL_NAME, system)
        hosts += "".join(line + "\n" for line in self.host_lines)
        with open(os.path.join(self.windir, "HOSTS"), "w") as f:
            f.write(hosts)
        with open(os.path.join(self.windir, "SERVICES"), "w") as f:
            f.write("smtp %d/tcp mail\n" % self.port)
        with open(os.path.join(self.windir, "PROTOCOL"), "w") as f:
            f.write("ip 0 IP\ntcp 6 TCP\nudp 17 UDP\n")

    def set(self, section, key, value):
        self.ini.setdefault(section, {})[key] = value
        self.write()

    def hosts(self, *lines, port=None):
        self.host_lines = list(lines)
        if port:
            self.port = port
        self.write()

    def queue(self, number, sender, recipients, body):
        """Writes a pair as the server does; returns the queue entry's path."""
        body_path = os.path.join(self.spool, "D%03X%04X.SMD" % (5, number))
        entry_path = os.path.join(self.spool, "Q%03X%04X.SMD" % (5, number))
        with open(body_path, "w", newline="") as f:
            f.write(crlf(body))
        lines = "Q%s\nS%s\n" % (body_path, sender)
        lines += "".join("R%s\n" % r for r in recipients)
        with open(entry_path, "w", newline="") as f:
            f.write(crlf(lines))
        return entry_path

    def env(self):
        env = dict(os.environ)
        env.update({
            "KORVO_WINDIR": self.windir,
            "KORVO_RUNTIME_DIR": os.path.join(self.root, "run"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "xdg"),
            "KORVO_RESOLVER": "hosts",
            "KORVO_UI": "headless",
            "KORVO_TIMER_SCALE": "1000",
            "KORVO_HOSTNAME": LOCAL_NAME,
        })
        env.pop("DISPLAY", None)
        return env

    def run_agent(self, *args, timeout=60):
        """Runs korvod1 to its end; returns the completed process."""
        program = os.path.join(os.environ["KORVO_BIN_DIR"], "korvod1")
        return subprocess.run([program, *args], cwd=self.root, env=self.env(),
                              capture_output=True, timeout=timeout)

    def read(self, *parts):
        path = os.path.join(self.root, *parts)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def syslog(self):
        return (self.read("mail", "SPOOL", "SYSLOG.TXT") or b"").decode("latin-1")

    def entry_lines(self, path):
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read().decode("latin-1").split("\r\n")[:-1]

    def cleanup(self):
        for dirpath, dirs, files in os.walk(self.root):
            for name in files:
                os.chmod(os.path.join(dirpath, name), 0o600)
        shutil.rmtree(self.root, ignore_errors=True)
