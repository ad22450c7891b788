"""A temporary mail tree for running korvod1 against remote hosts: the Windows directory with
KORVO.INI and the stack's HOSTS/SERVICES files, the mail tree with USERS.SYS and user
directories, queue entries written as the server writes them, and a run of korvod1 with
KORVO_RESOLVER=hosts (no DNS query) and a fast reply timer. Removed by cleanup()."""

import os
import shutil
import socket
import subprocess

from tree_files import LOCAL_NAME, TreeFiles, crlf  # noqa: F401 (crlf for the tests)


class RemoteTree(TreeFiles):
    def __init__(self, users=("alice", "bob")):
        super().__init__("korvo-remote-", users, {"HOSTNAME": LOCAL_NAME, "DEBUG": "1"})
        self.local_names.append(socket.gethostname())
        self.write()

    def set(self, section, key, value):
        self.ini.setdefault(section, {})[key] = value
        self.write()

    def hosts(self, *lines, port=None):
        self.host_lines = list(lines)
        if port:
            self.port = port
        self.write()

    def queue(self, number, sender, recipients, body, tries=None):
        """Writes a pair as the server does (with a T line if tries is given); returns the
        queue entry's path."""
        body_path = os.path.join(self.spool, "D%03X%04X.SMD" % (5, number))
        entry_path = os.path.join(self.spool, "Q%03X%04X.SMD" % (5, number))
        with open(body_path, "w", newline="") as f:
            f.write(crlf(body))
        lines = "Q%s\n" % body_path
        if tries is not None:
            lines += "T%d\n" % tries
        lines += "S%s\n" % sender
        lines += "".join("R%s\n" % r for r in recipients)
        with open(entry_path, "w", newline="") as f:
            f.write(crlf(lines))
        return entry_path

    def env(self):
        return self.program_env(KORVO_TIMER_SCALE="1000")

    def run_agent(self, *args, timeout=60, env=None):
        """Runs korvod1 to its end (env: variables to add or change); returns the completed
        process."""
        program = os.path.join(os.environ["KORVO_BIN_DIR"], "korvod1")
        full = self.env()
        full.update(env or {})
        return subprocess.run([program, *args], cwd=self.root, env=full,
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
