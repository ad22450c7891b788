"""korvocfg as an administrator uses it: a user it adds receives mail that swaks sends through
korvod and that korvo1 sends from its command line, and VRFY knows it; once removed, RCPT
answers 550. check finds each planted inconsistency of the registers, and a change that
fails part way leaves every file as it was."""

import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
from server_harness import BIN_DIR, ServerTree, crlf, wait_until  # noqa: E402


def append(path, data):
    with open(path, "ab") as f:
        f.write(data)


class Korvocfg(unittest.TestCase):
    def setUp(self):
        self.tree = ServerTree(smtp={"QUEUEMAIL": "0"})

    def tearDown(self):
        self.tree.stop()

    def cfg(self, *args):
        return subprocess.run([os.path.join(BIN_DIR, "korvocfg")] + list(args),
                              env=self.tree.env(), cwd=self.tree.root, capture_output=True,
                              timeout=30)

    def ok(self, *args):
        done = self.cfg(*args)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.decode()

    def files(self):
        """The registers' bytes, and the users directory's listing."""
        text = {}
        for path in (os.path.join(self.tree.windir, "KORVO.INI"),
                     os.path.join(self.tree.cfg, "USERS.SYS"),
                     os.path.join(self.tree.cfg, "ALIASES.SYS")):
            if os.path.exists(path) and os.path.isfile(path):
                with open(path, "rb") as f:
                    text[path] = f.read()
        return text, sorted(os.listdir(self.tree.users)), sorted(os.listdir(self.tree.cfg))

    @unittest.skipUnless(shutil.which("swaks"), "swaks is not installed")
    def test_added_user_gets_mail_and_a_removed_one_is_refused(self):
        self.ok("user", "add", "carol", "--fullname", "Carol Cook")
        self.assertTrue(os.path.isdir(os.path.join(self.tree.users, "carol")))
        self.assertIn("carol\tCarol Cook\tcarol@korvo.test\n", self.ok("user", "list"))
        self.tree.start()
        sent = subprocess.run(
            ["swaks", "--server", "127.0.0.1", "--port", str(self.tree.port),
             "--from", "swaks@client.test", "--to", "carol@korvo.test",
             "--header", "Subject: from swaks", "--body", "swaks body", "--timeout", "20"],
            capture_output=True, text=True, timeout=60)
        self.assertEqual(sent.returncode, 0, sent.stdout + sent.stderr)
        note = os.path.join(self.tree.root, "note.txt")
        with open(note, "w", newline="") as f:
            f.write(crlf("from the client\n"))
        client_env = dict(self.tree.env(), KORVO_CONSOLE="")
        client = subprocess.run([os.path.join(BIN_DIR, "korvo1"), "-t", "carol", "-s", "by korvo1",
                                 "-f", "note.txt"], env=client_env, cwd=self.tree.root,
                                capture_output=True, timeout=60)
        self.assertEqual(client.returncode, 0, client.stderr)
        self.assertTrue(wait_until(lambda: "from swaks" in self.tree.mailbox("carol")
                                   and "by korvo1" in self.tree.mailbox("carol"), 30),
                        self.tree.mailbox("carol"))
        conn = self.tree.connect()
        conn.line()
        conn.cmd("HELO client.test")
        self.assertTrue(conn.cmd("VRFY carol").startswith("250"))
        self.ok("user", "remove", "carol")
        self.assertNotIn("carol", self.ok("user", "list"))
        self.assertTrue(conn.cmd("MAIL FROM:<s@client.test>").startswith("250"))
        self.assertTrue(conn.cmd("RCPT TO:<carol@korvo.test>").startswith("550"))
        self.assertTrue(conn.cmd("RCPT TO:<alice@korvo.test>").startswith("250"))
        self.assertTrue(os.path.isdir(os.path.join(self.tree.users, "carol")))  # mail is kept

    def test_check_finds_each_planted_inconsistency(self):
        self.assertEqual(self.ok("check"), "")
        ini = os.path.join(self.tree.windir, "KORVO.INI")
        cases = [
            # (what is planted, the line check prints)
            (lambda: shutil.rmtree(os.path.join(self.tree.users, "bob")),
             "user bob has no directory"),
            (lambda: self.ok("alias", "set", "ghost", "nobody"),
             "alias ghost reaches nobody: nobody"),
            (lambda: (self.ok("alias", "set", "ping", "pong"), self.ok("alias", "set", "pong", "ping")),
             "alias loop: ping -> pong -> ping"),
            (lambda: (self.ok("list", "add", "staff", "staff.lst", "alice"),
                      os.remove(os.path.join(self.tree.cfg, "staff.lst"))),
             "alias staff: the list file"),
            (lambda: append(os.path.join(self.tree.cfg, "ALIASES.SYS"), b"stale\r\n"),
             "ALIASES.SYS lists stale, which is no alias"),
            (lambda: append(ini, b"[zed]\r\nFULLNAME=Z\r\n"),
             "section [zed] of KORVO.INI is no registered user"),
            (lambda: shutil.move(os.path.join(self.tree.cfg, "USERS.SYS"),
                                 os.path.join(self.tree.cfg, "USERS.OLD")),
             "USERS.SYS cannot be read"),
        ]
        for plant, line in cases:
            plant()
            done = self.cfg("check")
            self.assertEqual(done.returncode, 65, line)
            self.assertIn(line, done.stdout.decode(), line)

    def test_a_failure_part_way_leaves_the_old_files(self):
        # The user's directory cannot be made (a file has its name): KORVO.INI was already
        # written, and is put back.
        blocker = os.path.join(self.tree.users, "dave")
        with open(blocker, "w") as f:
            f.write("not a directory")
        os.makedirs(os.path.join(self.tree.cfg, "ALIASES.SYS"))  # cannot be replaced
        before = self.files()
        for args in (("user", "add", "dave", "--fullname", "Dave"),
                     ("alias", "set", "boss", "alice"),
                     ("list", "add", "staff", "staff.lst", "alice", "bob")):
            done = self.cfg(*args)
            self.assertEqual(done.returncode, 73, args)
            self.assertTrue(done.stderr.decode().startswith("korvocfg: "), done.stderr)
            self.assertEqual(done.stderr.count(b"\n"), 1, done.stderr)
            self.assertEqual(self.files(), before, args)


if __name__ == "__main__":
    unittest.main()
