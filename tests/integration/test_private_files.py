"""Mail is private whatever the umask: under umask 022, 0277, 0377 or 0 the spool's entries and
bodies, the log, USERS.SYS and a new mailbox are made 0600, lock files 0400, the directories the
programs make 0700, and KORVO.INI is 0600 once it holds a password hash. A user whose section names a Unix account
(UNIXUSER) gets mailboxes owned by that account when delivery runs as root, a new one or one of
the user's directory that root made before; one of another account is left as it is, and an
account that does not exist is a local delivery error."""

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
        other = pwd.getpwnam("daemon")
        # user: (mailbox there before delivery: its owner, or None), the owner expected after.
        cases = {
            "alice": (None, nobody),   # made by delivery
            "carol": (0, nobody),      # made by root before the user had an account here
            "dave": (other, other),    # another account's own: left as it is, and logged
        }
        tree = RemoteTree(users=("alice", "bob") + tuple(u for u in cases if u != "alice"))
        try:
            for user, (before, _) in cases.items():
                tree.set(user, "UNIXUSER", "nobody")
                if before is not None:
                    box = os.path.join(tree.users, user, "main.mbx")
                    with open(box, "wb") as f:
                        f.write(b"From old@far.test Sat Jan  2 10:00:00 2027\n\nold mail\n\n")
                    os.chmod(box, 0o600)
                    uid = before if before == 0 else before.pw_uid
                    os.chown(box, uid, 0 if before == 0 else before.pw_gid)
            tree.set("bob", "UNIXUSER", "no-such-account-here")
            tree.queue(1, "<joe@far.test>", ["<%s>" % u for u in ["bob"] + list(cases)],
                       "Subject: owned\n\ntext\n")
            done = tree.run_agent("-qr")
            self.assertEqual(done.returncode, 0, done.stderr)
            for user, (before, after) in cases.items():
                with self.subTest(user=user):
                    box = os.path.join(tree.users, user, "main.mbx")
                    text = open(box, "rb").read()
                    self.assertIn(b"Subject: owned", text)
                    self.assertEqual(b"old mail" in text, before is not None)
                    st = os.lstat(box)
                    self.assertEqual((st.st_uid, st.st_gid, mode(box)),
                                     (after.pw_uid, after.pw_gid, 0o600))
            self.assertFalse(os.path.exists(os.path.join(tree.users, "bob", "main.mbx")))
            log = tree.syslog()
            self.assertIn("UNIXUSER no-such-account-here of bob is no account", log)
            self.assertIn("main.mbx given to the UNIXUSER of carol", log)
            self.assertIn("main.mbx is owned by another account than the UNIXUSER of dave", log)
            self.assertNotIn("of alice", log)
        finally:
            tree.cleanup()

    @unittest.skipUnless(os.geteuid() == 0, "giving files away needs root")
    def test_only_the_mailbox_itself_is_given_away(self):
        # A root-owned file that a mailbox name leads to by a second name or a symbolic link
        # is neither written nor given away.
        tree = RemoteTree(users=("alice", "bob"))
        try:
            target = os.path.join(tree.root, "root-only")
            with open(target, "wb") as f:
                f.write(b"root's own\n")
            os.link(target, os.path.join(tree.users, "alice", "main.mbx"))
            os.symlink(target, os.path.join(tree.users, "bob", "main.mbx"))
            for user in ("alice", "bob"):
                tree.set(user, "UNIXUSER", "nobody")
            tree.queue(1, "<joe@far.test>", ["<alice>", "<bob>"], "Subject: owned\n\ntext\n")
            done = tree.run_agent("-qr")
            self.assertEqual(done.returncode, 0, done.stderr)
            st = os.stat(target)
            self.assertEqual((st.st_uid, open(target, "rb").read()), (0, b"root's own\n"))
            self.assertNotIn("given to", tree.syslog())
        finally:
            tree.cleanup()


if __name__ == "__main__":
    unittest.main()
