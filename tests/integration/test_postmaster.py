"""Postmaster on a tree that has neither a postmaster alias nor such a user: korvod takes
RCPT postmaster in any case, bare or at a local domain, and the mail reaches the first
registered user, or the administrator [_GLOBAL] ADMIN names; korvocfg check says when
postmaster would reach nobody."""

import os
import smtplib
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_harness import BIN_DIR, LOCAL_NAME, ServerTree, wait_until  # noqa: E402


class Postmaster(unittest.TestCase):
    def tree(self, users=("alice", "bob"), **global_keys):
        tree = ServerTree(users=users, smtp={"QUEUEMAIL": "0"})
        self.addCleanup(tree.stop)
        tree.ini["_GLOBAL"].update(global_keys)
        tree.write()
        return tree

    def check(self, tree):
        return subprocess.run([os.path.join(BIN_DIR, "korvocfg"), "check"], env=tree.env(),
                              cwd=tree.root, capture_output=True, timeout=30)

    def test_every_spelling_reaches_the_first_user_or_the_administrator(self):
        for admin, reader in ((None, "alice"), ("bob", "bob")):
            with self.subTest(admin=admin):
                tree = self.tree(**({"ADMIN": admin} if admin else {}))
                self.assertEqual(self.check(tree).stdout, b"")
                tree.start()
                spellings = ["postmaster", "POSTMASTER@" + LOCAL_NAME.upper(),
                             "PostMaster@localhost", "postmaster@[127.0.0.1]"]
                with smtplib.SMTP("127.0.0.1", tree.port, timeout=30) as client:
                    client.ehlo("client.test")
                    client.mail("someone@client.test")
                    for to in spellings:
                        code, text = client.rcpt(to)
                        self.assertEqual(code, 250, (to, text))
                    client.data(b"Subject: for the postmaster\r\n\r\nhello\r\n")
                self.assertTrue(wait_until(
                    lambda: tree.mailbox(reader).count("Subject: for the postmaster") == 1, 30),
                    tree.mailbox(reader) + tree.syslog())
                other = "bob" if reader == "alice" else "alice"
                self.assertNotIn("for the postmaster", tree.mailbox(other))

    def test_check_says_when_postmaster_reaches_nobody(self):
        cases = [
            ({"users": ()}, "postmaster reaches nobody: set the alias postmaster or "
                            "[_GLOBAL] ADMIN, or register a user"),
            ({"ADMIN": "ghost"}, "postmaster reaches nobody: ghost"),
        ]
        for keys, line in cases:
            with self.subTest(keys=keys):
                tree = self.tree(**keys)
                done = self.check(tree)
                self.assertEqual((done.stdout.decode(), done.returncode), (line + "\n", 65))
        # Nobody to give it to: refused as any unknown name is.
        tree = self.tree(users=())
        tree.start()
        conn = tree.connect()
        conn.line()
        conn.cmd("HELO client.test")
        conn.cmd("MAIL FROM:<s@client.test>")
        self.assertTrue(conn.cmd("RCPT TO:<postmaster>").startswith("550"))


if __name__ == "__main__":
    unittest.main()
