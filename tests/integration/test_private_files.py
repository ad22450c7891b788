"""Mail is private whatever the umask: under umask 022, 0277, 0377 or 0 the spool's entries and
bodies, the log, USERS.SYS and a new mailbox are made 0600, lock files 0400, the directories the
programs make 0700, and KORVO.INI is 0600 once it holds a password hash. A user whose section names a Unix account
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
from server_harness import BIN_DIR, DOTLOCKS, SPENT, ServerTree  # noqa: E402


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def entries(root):
    """Every file and directory under root, by path: its inode."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            found[path] = os.lstat(path).st_ino
    return found


class PrivateFiles(unittest.TestCase):
    def setUp(self):
        self.old_umask = os.umask(0o022)

    def tearDown(self):
        os.umask(self.old_umask)

    def run_program(self, tree, name, *args, stdin=None):
        return subprocess.run([os.path.join(BIN_DIR, name)] + list(args), cwd=tree.root,
                              env=tree.env(), input=stdin, capture_output=True, timeout=60)

    def test_files_are_made_for_their_owner_alone(self):
        # 0277 and 0377 take the owner's own bits: without its modes given back, a spool
        # entry could not be rewritten by its program, nor a file made in a new directory.
        for umask in (0o022, 0o277, 0o377, 0o000):
            with self.subTest(umask=oct(umask)):
                tree = ServerTree(users=("alice", "bob"))  # QUEUEMAIL=2: entries stay queued
                try:
                    self.made_private(tree, umask)
                finally:
                    tree.stop()
                    os.umask(0o022)

    def made_private(self, tree, umask):
        before = entries(tree.root)
        os.umask(umask)
        done = self.run_program(tree, "korvocfg", "user", "add", "carol")
        self.assertEqual(done.returncode, 0, done.stderr)
        done = self.run_program(tree, "korvocfg", "user", "passwd", "carol",
                                stdin=b"secret words\n")
        self.assertEqual(done.returncode, 0, done.stderr)
        tree.start()
        with smtplib.SMTP("127.0.0.1", tree.port, timeout=30) as s:
            s.sendmail("joe@far.test", ["alice@korvo.test"], b"Subject: private\r\n\r\ntext\r\n")
        queued = [n for n in tree.spool_files() if n[0] in "QD"]
        self.assertEqual(len(queued), 2, tree.spool_files())
        for name in queued:
            self.assertEqual(oct(mode(os.path.join(tree.spool, name))), oct(0o600), name)
        made = entries(tree.root)  # before delivery removes the entries

        done = self.run_program(tree, "korvod1", "-qr")
        self.assertEqual(done.returncode, 0, done.stderr)
        box = os.path.join(tree.users, "alice", "main.mbx")
        self.assertIn(b"Subject: private", open(box, "rb").read())
        made.update(entries(tree.root))
        exact = {
            box: 0o600,
            os.path.join(tree.spool, "SYSLOG.TXT"): 0o600,
            os.path.join(tree.users, "carol"): 0o700,
            os.path.join(tree.windir, "KORVO.INI"): 0o600,
            os.path.join(tree.cfg, "USERS.SYS"): 0o600,
            os.path.join(tree.spool, SPENT): 0o700,
            os.path.join(tree.spool, DOTLOCKS): 0o700,
        }
        for path, wanted in exact.items():
            self.assertEqual(oct(mode(path)), oct(wanted), path)
        # Everything else the programs made: directories 0700, files 0600 (lock files 0400),
        # a socket at least its owner's to send to.
        for path, inode in made.items():
            if before.get(path) == inode or path == tree.out_path or not os.path.lexists(path):
                continue
            st = os.lstat(path)
            if stat.S_ISDIR(st.st_mode):
                self.assertEqual(oct(mode(path)), oct(0o700), path)
            elif stat.S_ISSOCK(st.st_mode):
                self.assertEqual(mode(path) & 0o600, 0o600, path)
            else:
                self.assertIn(oct(mode(path)), (oct(0o600), oct(0o400)), path)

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
