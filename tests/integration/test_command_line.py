"""The programs as a user meets them on a command line without a display: each failure in
command mode is one line on standard error and a non-zero exit status (a table of cases,
korvod's bad LISTEN values among them: it listens nowhere and says why), and --help and
--version answer on standard output with exit status 0, creating nothing."""

import os
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_harness import BIN_DIR, ServerTree, crlf, free_port  # noqa: E402


def run(tree, program, *args, env=None):
    return subprocess.run([os.path.join(BIN_DIR, program)] + list(args),
                          env=env or dict(tree.env(), KORVO_CONSOLE=""), cwd=tree.root,
                          capture_output=True, timeout=60)


class Failures(unittest.TestCase):
    def setUp(self):
        self.tree = ServerTree()
        with open(os.path.join(self.tree.root, "note.txt"), "w", newline="") as f:
            f.write(crlf("text\n"))

    def tearDown(self):
        self.tree.stop()

    def check(self, done, line, status):
        self.assertEqual((done.stderr.decode(), done.returncode), (line + "\n", status))

    def test_each_failure_is_one_stderr_line_and_a_status(self):
        cases = [
            ("korvo1", ["-t", "bob", "-f", "missing.txt"],
             "korvo1: Message not sent: reading missing.txt failed", 66),
            ("korvo1", ["-z", "x"], 'korvo1: unknown option "-z" (see korvo1 --help)', 64),
            ("korvo1", ["-bogus"], 'korvo1: unknown option "-bogus" (see korvo1 --help)', 64),
            ("korvod1", ["-q"], 'korvod1: unknown option "-q" (see korvod1 --help)', 64),
            ("korvod1", ["/nonexistent/Q1.SMD"],
             "korvod1: queue entry not found: /nonexistent/Q1.SMD", 66),
            ("korvod1", ["abc"], "korvod1: queue entry not found: abc", 66),
            ("korvo1", ["-s", "hello", "-f", "note.txt"],
             "korvo1: no recipient: name one with -t", 64),
            ("korvo1", [], "korvo1: the logon dialog needs a display (see korvo1 --help)", 64),
            ("korvo1", ["SEND"],
             "korvo1: a new message window needs a display (see korvo1 --help)", 64),
            ("korvo1", ["-t", "bob", "-s", "hello"],
             "korvo1: the message window needs a display (see korvo1 --help)", 64),
            ("korvod1", ["no-such-entry"], "korvod1: queue entry not found: no-such-entry", 66),
            ("korvocfg", ["frob"], 'korvocfg: unknown command "frob" (see korvocfg --help)', 64),
            ("korvocfg", ["user", "add", "bad-name"],
             'korvocfg: bad user name "bad-name": a name holds only letters, digits, "_" and "."',
             64),
        ]
        for program, args, line, status in cases:
            with self.subTest(program=program, args=args):
                self.check(run(self.tree, program, *args), line, status)
        spool = [n for n in os.listdir(self.tree.spool) if n[0] in "QqDd"]
        self.assertEqual(spool, [])  # nothing half-queued
        # No lock file beside an argument that named no entry.
        self.assertEqual([n for n in os.listdir(self.tree.root) if n.lower().endswith(".lck")],
                         [])

    def test_korvod_on_a_port_already_taken(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            self.tree.ini["_SMTP"]["PORT"] = str(taken.getsockname()[1])
            self.tree.write()
            self.check(run(self.tree, "korvod"),
                       "korvod: cannot listen on 127.0.0.1 port %d: bind: address already in use"
                       % taken.getsockname()[1], 74)

    def test_a_spool_that_cannot_be_made(self):
        spool = os.path.join(self.tree.root, "note.txt", "SPOOL")  # below a file
        self.tree.ini["_GLOBAL"]["SPOOLDIR"] = spool
        self.tree.write()
        text = ("the spool directory %s cannot be made (see MAILDIR and SPOOLDIR in "
                "KORVO.INI)" % spool)
        for program, args in (("korvod", []), ("korvod1", ["-qr"]), ("korvo1", ["-qr", "-x"]),
                              ("korvo1", ["-t", "bob", "-f", "note.txt"])):
            with self.subTest(program=program, args=args):
                self.check(run(self.tree, program, *args), program + ": " + text, 78)

    def test_korvod_while_one_runs(self):
        self.tree.start()
        self.check(run(self.tree, "korvod"), "korvod already running (pid %d)" % self.tree.proc.pid,
                   69)
        self.assertTrue(self.tree.listening())

    def test_a_listen_value_that_is_no_address_of_this_host_stops_korvod(self):
        not_ip = 'korvod: bad LISTEN address "%s": not an IPv4 or IPv6 address'
        not_here = 'korvod: bad LISTEN address "%s": not an address of this host'
        # value, the entry the message names, the message
        cases = [("localhost", "localhost", not_ip), ("127.0.0.l", "127.0.0.l", not_ip),
                 ("127.1", "127.1", not_ip), ("127.0.0.256", "127.0.0.256", not_ip),
                 ("[::1]", "[::1]", not_ip), ("127.0.0.1,", "", not_ip),
                 ("127.0.0.1, ::1x", "::1x", not_ip), ("192.0.2.1", "192.0.2.1", not_here),
                 ("192.0.2.1, 127.0.0.1", "192.0.2.1", not_here)]
        for value, entry, text in cases:
            with self.subTest(listen=value):
                self.tree.ini["_SMTP"]["LISTEN"] = value
                self.tree.ini["_SMTP"]["PORT"] = str(free_port())
                self.tree.write()
                done = run(self.tree, "korvod", env=self.tree.env())
                self.assertEqual(done.stderr.decode(), text % entry + "\n")
                self.assertEqual(done.returncode, 78)
                self.assertNotIn("smtp listener started", done.stdout.decode())
                self.assertIn("[E] " + (text % entry)[len("korvod: "):], self.tree.syslog())


class HelpAndVersion(unittest.TestCase):
    def test_help_and_version_need_no_display_and_no_tree(self):
        with tempfile.TemporaryDirectory() as home:
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home}
            for program in ("korvod", "korvod1", "korvo1", "korvocfg"):
                with self.subTest(program=program):
                    path = os.path.join(BIN_DIR, program)
                    helped = subprocess.run([path, "--help"], env=env, cwd=home,
                                            capture_output=True, timeout=30)
                    self.assertEqual((helped.returncode, helped.stderr), (0, b""))
                    self.assertTrue(helped.stdout.startswith(b"Usage: " + program.encode()))
                    self.assertIn(b"KORVO_WINDIR", helped.stdout)
                    version = subprocess.run([path, "--version"], env=env, cwd=home,
                                             capture_output=True, timeout=30)
                    self.assertEqual(version.returncode, 0)
                    self.assertTrue(version.stdout.startswith(program.encode() + b" (KORVO) "))
                    self.assertEqual(os.listdir(home), [])  # no ~/.korvo, no tree, no log


if __name__ == "__main__":
    unittest.main()
