"""One round's mail tree and the real programs on it: korvod listening on a loopback port,
the korvod1 agents it starts, korvo1 runs, and korvod1 queue runs started by hand. The
programs run from a bin folder of this round's own, so that the korvod1 korvod starts (found
beside korvod) is a small wrapper: it notes its process id, and the first agent to find a
"ticket" in the round's fault folder runs under the tracer that the ticket names. Names come
from the stack's HOSTS file (remote.test is the peer on 127.0.0.2); no DNS query is sent.
The tree may sit on a small tmpfs of its own (a full disk). Everything started is stopped by
stop()."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from tree_files import LOCAL_NAME, TreeFiles  # noqa: E402,F401
from waits import free_port, wait_until  # noqa: E402,F401 (wait_until for the rounds)

SENDER = "zed"  # every message comes from this local user; notices come back to it
USERS = ("alice", "bob", "carol", SENDER, "postmaster")
ALIAS = ("crew", "carol")
PEER_HOST = "127.0.0.2"
TIMER_SCALE = 200  # one timer minute is 0.3 s; the queue countdown is one minute

WRAPPER = """#!/bin/sh
# Stands in for korvod1: notes its process id; the first agent to take the ticket runs
# under the tracer the ticket names.
dir="$KORVO_FAULT_DIR"
real="$(dirname "$0")/korvod1.real"
if [ -n "$dir" ]; then
  : > "$dir/agents/$$"
  if mv "$dir/ticket" "$dir/taken.$$" 2>/dev/null; then
    exec strace $(cat "$dir/taken.$$") "$real" "$@"
  fi
fi
exec "$real" "$@"
"""


def alive(pid):
    try:
        os.kill(pid, 0)
    except OSError:
        return False
    try:  # a zombie is not alive
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def link_or_copy(source, target):
    try:
        os.link(source, target)
    except OSError:
        shutil.copy2(source, target)


def make_bin_dir(real_bin, where):
    """A bin folder with korvod and korvo1 and the korvod1 wrapper beside them."""
    os.makedirs(where, exist_ok=True)
    for name in ("korvod", "korvo1"):
        link_or_copy(os.path.join(real_bin, name), os.path.join(where, name))
    link_or_copy(os.path.join(real_bin, "korvod1"), os.path.join(where, "korvod1.real"))
    wrapper = os.path.join(where, "korvod1")
    with open(wrapper, "w") as f:
        f.write(WRAPPER)
    os.chmod(wrapper, 0o755)
    return where


class FaultTree(TreeFiles):
    def __init__(self, bin_dir, disk_size=None):
        self.bin_dir = bin_dir
        super().__init__("korvo-faults-", USERS, {"HOSTNAME": LOCAL_NAME},
                         {"DIRECT": "1", "QUEUEMAIL": "1", "TIMER": "1", "LISTEN": "127.0.0.1",
                          "ACCEPTANY": "1", "GATE": "remote.test", "MAXSIZE": "262144"},
                         {ALIAS[0]: ALIAS[1]})
        self.mounted = None
        if disk_size:  # the mail tree moves onto a small disk of its own
            shutil.rmtree(self.mail)
            os.makedirs(self.mail)
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % disk_size, "tmpfs",
                            self.mail], check=True, capture_output=True)
            self.mounted = self.mail
            for d in [self.spool, self.cfg] + [os.path.join(self.users, u) for u in USERS]:
                os.makedirs(d)
        self.faults = os.path.join(self.root, "faults")
        self.tmp = os.path.join(self.root, "tmp")
        for d in (self.faults, os.path.join(self.faults, "agents"), self.tmp):
            os.makedirs(d)
        self.smtp_port = free_port("127.0.0.1")
        self.ini["_SMTP"]["PORT"] = str(self.smtp_port)
        self.ini["_MAIL"] = {"USERID": SENDER}
        self.ini[SENDER]["OPT_SIG"] = "0"
        self.peer_port = free_port(PEER_HOST)
        self.port = self.peer_port  # the smtp line of SERVICES: where remote mail goes
        self.host_lines = ["%s remote.test" % PEER_HOST]
        self.write()
        self.server = None
        self.server_outs = []

    def env(self):
        return self.program_env(KORVO_CONSOLE="stdout", KORVO_TIMER_SCALE=str(TIMER_SCALE),
                                KORVO_FAULT_DIR=self.faults, TMPDIR=self.tmp)

    def program(self, name):
        return os.path.join(self.bin_dir, name)

    # --- korvod ---------------------------------------------------------------------------

    def listening(self):
        try:
            with socket.create_connection(("127.0.0.1", self.smtp_port), timeout=1) as s:
                s.settimeout(2)
                return s.recv(100).startswith(b"220")
        except OSError:
            return False

    def start_server(self, prefix=()):
        """Starts korvod (under prefix, a tracer, when given) and waits until it greets."""
        for _ in range(5):
            out_path = os.path.join(self.root, "korvod.%d.out" % len(self.server_outs))
            self.server_outs.append(out_path)
            with open(out_path, "wb") as out:
                proc = subprocess.Popen(list(prefix) + [self.program("korvod")], cwd=self.root,
                                        env=self.env(), stdout=out, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL)
            if wait_until(lambda: proc.poll() is not None or self.listening(), 20):
                if proc.poll() is None:
                    self.server = proc
                    return proc
            if proc.poll() is None:  # up, but not listening (its port was taken)
                proc.kill()
            proc.wait()
            if "already in use" not in self.read_text(out_path):
                raise RuntimeError("korvod did not start: " + self.read_text(out_path))
            self.smtp_port = free_port("127.0.0.1")
            self.ini["_SMTP"]["PORT"] = str(self.smtp_port)
            self.write()
        raise RuntimeError("korvod found no free port")

    def server_alive(self):
        return self.server is not None and self.server.poll() is None

    def server_pid(self):
        """korvod's own process id (the tracer's child when it runs under one)."""
        if self.server is None:
            return None
        pid = self.server.pid
        try:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                kids = [int(k) for k in f.read().split()]
        except OSError:
            kids = []
        exe = os.path.realpath(self.program("korvod"))
        for k in kids:
            try:
                if os.path.realpath("/proc/%d/exe" % k) == exe:
                    return k
            except OSError:
                pass
        return pid

    def queue_runs(self):
        """How many queue runs the running korvod has logged."""
        return self.read_text(self.server_outs[-1]).count("queue run ") if self.server_outs else 0

    def stop_server(self):
        if self.server_alive():
            self.server.send_signal(signal.SIGTERM)
            try:
                self.server.wait(15)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait()

    def stop_as_the_service_manager(self):
        """SIGTERM to korvod and a wait for its end; then, as systemd's KillMode=mixed does,
        SIGKILL to every agent still running. The number of agents killed so."""
        if not self.server_alive():
            return 0
        self.server.send_signal(signal.SIGTERM)
        try:
            self.server.wait(30)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()
        left = self.agents_alive()
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        return len(left)

    # --- agents and clients ---------------------------------------------------------------

    def agent_pids(self):
        folder = os.path.join(self.faults, "agents")
        return [int(n) for n in os.listdir(folder)]

    def agents_alive(self):
        return [p for p in self.agent_pids() if alive(p)]

    def queue_run_by_hand(self):
        return subprocess.run([self.program("korvod1"), "-qr", "-x"], cwd=self.root, env=self.env(),
                              capture_output=True, timeout=120)

    def client(self, args, prefix=()):
        """Starts korvo1 with the arguments, in a process group of its own (a korvo1 that
        outlives its tracer can be killed with it); the caller waits for it."""
        return subprocess.Popen(list(prefix) + [self.program("korvo1")] + list(args),
                                cwd=self.root, env=self.env(), stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                start_new_session=True)

    # --- files ----------------------------------------------------------------------------

    @staticmethod
    def read_text(path):
        try:
            with open(path, "rb") as f:
                return f.read().decode("latin-1")
        except OSError:
            return ""

    def mailbox(self, user):
        return self.read_text(os.path.join(self.users, user, "main.mbx"))

    def stop(self, keep=False):
        self.stop_server()
        for pid in self.agents_alive():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        if self.mounted:
            subprocess.run(["umount", "-l", self.mounted], capture_output=True)
        if not keep:
            for dirpath, _, files in os.walk(self.root):
                for name in files:
                    try:
                        os.chmod(os.path.join(dirpath, name), 0o600)
                    except OSError:
                        pass
            shutil.rmtree(self.root, ignore_errors=True)
