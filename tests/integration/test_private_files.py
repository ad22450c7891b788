"""Mail is private whatever the umask: under umask 022 the spool's entries and bodies, the log
and a new mailbox are made 0600, lock files 0400, a user directory korvocfg makes 0700, and
KORVO.INI is 0600 once it holds a password hash. A user whose section names a Unix account
(UNIXUSER) gets mailboxes owned by that account when delivery runs as root; an account that
does not exist is a local delivery error."""

import os
import pwd
import smtplib
import stat
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from remote_tree import RemoteTree  # noqa: E402
from server_harness import BIN_DIR, ServerTree  # noqa: E402


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


class PrivateFiles(unittest.TestCase):
    def setUp(self):
        self.old_umask = os.umask(0o022)
        self.tree = ServerTree(users=("alice", "bob"))  # QUEUEMAIL=2: entries stay queued

    def tearDown(self):
        self.tree.stop()
        os.umask(self.old_umask)

    def run_program(self, name, *args, stdin=None):
        return subprocess.run([os.path.join(BIN_DIR, name)] + list(args), cwd=self.tree.root,
                              env=self.tree.env(), input=stdin, capture_output=True, timeout=60)

    def test_files_are_made_for_their_owner_alone(self):
        done = self.run_program("korvocfg", "user", "add", "carol")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(mode(os.path.join(self.tree.users, "carol")), 0o700)
        done = self.run_program("korvocfg", "user", "passwd", "carol", stdin=b"secret words\n")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(mode(os.path.join(self.tree.windir, "KORVO.INI")), 0o600)

        self.tree.start()
        with smtplib.SMTP("127.0.0.1", self.tree.port, timeout=30) as s:
            s.sendmail("joe@far.test", ["alice@korvo.test"], b"Subject: private\r\n\r\ntext\r\n")
        files = [n for n in self.tree.spool_files() if n[0] in "QD"]
        self.assertEqual(len(files), 2, self.tree.spool_files())
        for name in files + ["SYSLOG.TXT"]:
            self.assertEqual(mode(os.path.join(self.tree.spool, name)), 0o600, name)
        locks = [n for n in self.tree.spool_files() if n.startswith("_")]
        for name in locks:
            self.assertEqual(mode(os.path.join(self.tree.spool, name)) & 0o077, 0, name)

        done = self.run_program("korvod1", "-qr")
        self.assertEqual(done.returncode, 0, done.stderr)
        box = os.path.join(self.tree.users, "alice", "main.mbx")
        self.assertIn(b"Subject: private", open(box, "rb").read())
        self.assertEqual(mode(box), 0o600)

    @unittest.skipUnless(os.geteuid() == 0, "giving files away needs root")
    def test_a_unix_account_owns_its_mailboxes(self):
        nobody = pwd.getpwnam("nobody")
        tree = RemoteTree(users=("alice", "bob"))
        try:
            tree.set("alice", "UNIXUSER", "nobody")
            tree.set("bob", "UNIXUSER", "no-such-account-here")
            tree.queue(1, "<joe@far.test>", ["<alice>", "<bob>"], "Subject: owned\n\ntext\n")
            done = tree.run_agent("-qr")
            self.assertEqual(done.returncode, 0, done.stderr)
            box = os.path.join(tree.users, "alice", "main.mbx")
            self.assertIn(b"Subject: owned", open(box, "rb").read())
            st = os.lstat(box)
            self.assertEqual((st.st_uid, st.st_gid, mode(box)),
                             (nobody.pw_uid, nobody.pw_gid, 0o600))
            self.assertFalse(os.path.exists(os.path.join(tree.users, "bob", "main.mbx")))
            self.assertIn("UNIXUSER no-such-account-here of bob is no account", tree.syslog())
        finally:
            tree.cleanup()


if __name__ == "__main__":
    unittest.main()
