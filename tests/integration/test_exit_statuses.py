"""The exit statuses of the four programs against their man pages: each case of the table
ends with the status it names, that status is one the program's EXIT STATUS section lists,
and every status a page lists is met by a case (but those that need a broken display or
network stack)."""

import os
import re
import resource
import signal
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_harness import BIN_DIR, ServerTree, crlf  # noqa: E402

SOURCE = os.environ.get("KORVO_SOURCE_DIR",
                        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PAGES = {"korvod": "korvod.8", "korvod1": "korvod1.8", "korvo1": "korvo1.1",
         "korvocfg": "korvocfg.8", "korvo-sendmail": "korvo-sendmail.8"}
# Statuses for a window class or window that cannot be made, or a socket library that does
# not start: no test machine gives those.
NOT_MET = {"korvod": {-1, 132}, "korvod1": {-1, 1, 2}, "korvo1": {2}, "korvocfg": set(),
           "korvo-sendmail": {69}}
MESSAGE = b"Subject: status\n\nbody\n"


def documented(program):
    """The statuses the .TP items of the page's EXIT STATUS section name."""
    with open(os.path.join(SOURCE, "doc", PAGES[program])) as f:
        text = f.read()
    section = text.split('.SH "EXIT STATUS"', 1)[1].split("\n.SH", 1)[0]
    statuses = set()
    lines = section.splitlines()
    for i, line in enumerate(lines):
        if line == ".TP" and i + 1 < len(lines):
            for number in re.findall(r"(\\-)?(\d+)", lines[i + 1]):
                statuses.add(-int(number[1]) if number[0] else int(number[1]))
    return statuses


def no_big_files():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (0, 0))


class ExitStatuses(unittest.TestCase):
    def setUp(self):
        self.tree = ServerTree()
        with open(os.path.join(self.tree.root, "note.txt"), "w", newline="") as f:
            f.write(crlf("text\n"))
        self.good = {s: dict(keys) for s, keys in self.tree.ini.items()}

    def tearDown(self):
        self.tree.stop()

    def key(self, section, key, value):
        self.tree.ini[section][key] = value
        self.tree.write()

    def run_program(self, program, args, limit=None):
        """The program's run; "BIG" as the last argument hands it more than 64 MB on standard
        input, "DIRECTORY" a directory."""
        given = {"input": MESSAGE}
        if args and args[-1] == "BIG":
            args, given = args[:-1], {"input": MESSAGE + b"x" * (64 << 20)}
        elif args and args[-1] == "DIRECTORY":
            args, given = args[:-1], {"stdin": os.open(self.tree.root, os.O_RDONLY)}
        try:
            return subprocess.run([os.path.join(BIN_DIR, program)] + list(args),
                                  env=dict(self.tree.env(), KORVO_CONSOLE=""), cwd=self.tree.root,
                                  capture_output=True, timeout=60, preexec_fn=limit, **given)
        finally:
            if "stdin" in given:
                os.close(given["stdin"])

    def test_every_status_is_one_the_page_lists(self):
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        self.addCleanup(taken.close)
        below_a_file = os.path.join(self.tree.root, "note.txt", "SPOOL")
        users_sys = os.path.join(self.tree.cfg, "USERS.SYS")
        lock = os.path.join(self.tree.cfg, "USERS.~YS")
        aliases_sys = os.path.join(self.tree.cfg, "ALIASES.SYS")
        ini = os.path.join(self.tree.windir, "KORVO.INI")

        def unreadable_users():
            os.rename(users_sys, users_sys + ".old")
            os.mkdir(users_sys)

        def locked_users():
            with open(lock, "w", newline="") as f:
                f.write(crlf("1\n%s\n" % users_sys))

        # (program, arguments, what is done first, the status)
        cases = [
            ("korvod", ["--check"], None, 0),
            ("korvod", ["--bogus-option"], None, 64),
            ("korvod", [], self.tree.start, 69),
            ("korvod", [], lambda: self.key("_SMTP", "PORT", str(taken.getsockname()[1])), 74),
            ("korvod", [], lambda: self.key("_SMTP", "PORT", "notaport"), 78),
            ("korvod1", ["-qr"], None, 0),
            ("korvod1", ["-q"], None, 64),
            ("korvod1", ["/nonexistent/Q1.SMD"], None, 66),
            ("korvod1", ["-qr"], lambda: self.key("_GLOBAL", "SPOOLDIR", below_a_file), 78),
            ("korvo1", ["-t", "bob", "-f", "note.txt"], None, 0),
            ("korvo1", ["-bogus"], None, 64),
            ("korvo1", ["-t", "bob", "-f", "missing.txt"], None, 66),
            ("korvo1", ["-t", "bob", "-f", "note.txt", "LIMIT"], None, 73),
            ("korvo1", ["-t", "bob", "-f", "note.txt"],
             lambda: self.key("_SMTP", "DIRECT", "yes"), 78),
            ("korvocfg", ["check"], None, 0),
            ("korvocfg", ["user", "frob"], None, 64),
            ("korvocfg", ["user", "add", "alice"], None, 65),
            ("korvocfg", ["user", "list"], unreadable_users, 66),
            ("korvocfg", ["alias", "set", "team", "alice"], lambda: os.mkdir(aliases_sys), 73),
            ("korvocfg", ["user", "add", "carol"], locked_users, 75),
            ("korvocfg", ["user", "list"], lambda: os.rename(ini, ini + ".old"), 78),
            ("korvo-sendmail", ["-t", "bob"], None, 0),
            ("korvo-sendmail", ["-z", "bob"], None, 64),
            ("korvo-sendmail", ["bob", "BIG"], None, 65),
            ("korvo-sendmail", ["bob", "DIRECTORY"], None, 66),
            ("korvo-sendmail", ["bob", "LIMIT"], None, 75),
            ("korvo-sendmail", ["bob"], lambda: self.key("_GLOBAL", "SPOOLDIR", below_a_file), 78),
        ]
        met = {program: set() for program in PAGES}
        for program, args, prepare, status in cases:
            with self.subTest(program=program, args=args):
                self.tree.ini = {s: dict(keys) for s, keys in self.good.items()}
                self.tree.write()
                if prepare:
                    prepare()
                limit = None
                if args and args[-1] == "LIMIT":
                    args, limit = args[:-1], no_big_files
                try:
                    done = self.run_program(program, args, limit)
                finally:
                    self.cleanup(users_sys, lock, aliases_sys)
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(status, documented(program))
                if status != 0:  # one line that names the program
                    self.assertRegex(done.stderr.decode(), "^%s[: ][^\n]+\n$" % program)
                met[program].add(status)
        for program in PAGES:
            with self.subTest(page=PAGES[program]):
                self.assertEqual(documented(program) - NOT_MET[program], met[program])

    def cleanup(self, users_sys, lock, aliases_sys):
        for proc in self.tree.started:
            if proc.poll() is None:
                proc.terminate()
                proc.wait(10)
        if os.path.isdir(users_sys):
            os.rmdir(users_sys)
            os.rename(users_sys + ".old", users_sys)
        for path in (lock,):
            if os.path.exists(path):
                os.remove(path)
        if os.path.isdir(aliases_sys):
            os.rmdir(aliases_sys)
        ini = os.path.join(self.tree.windir, "KORVO.INI")
        if os.path.exists(ini + ".old"):
            os.rename(ini + ".old", ini)


if __name__ == "__main__":
    unittest.main()
