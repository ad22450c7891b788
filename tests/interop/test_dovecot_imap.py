"""Dovecot serves KORVO's mailboxes over IMAP while korvod delivers into them: a private
Dovecot instance (its own configuration, run directory and log, IMAP on a loopback port, the
user's mail as the Unix account UNIXUSER names) reads the mbox or the Maildir while Python's
imaplib deletes the chosen messages and expunges them in a loop. At the end every message
not chosen is there exactly once, seen over IMAP and in the file. The configuration written
here is the one README.md shows. Skipped without dovecot (Debian's dovecot-imapd) or root.

KORVO_RACE_MESSAGES sets the number of messages (2000 by default)."""

import imaplib
import os
import pwd
import shutil
import signal
import subprocess
import sys
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from mailbox_race import MARK, MESSAGES, chosen, deliver_racing, tokens  # noqa: E402
from server_harness import BIN_DIR, ServerTree, free_port, wait_until  # noqa: E402

DOVECOT = shutil.which("dovecot") or ("/usr/sbin/dovecot" if os.path.exists("/usr/sbin/dovecot")
                                      else None)
ACCOUNT = "nobody"  # the Unix account that reads alice's mail
PASSWORD = "imap-test-password"

CONFIG = """\
protocols = imap
listen = 127.0.0.1
base_dir = {root}/dovecot-run
state_dir = {root}/dovecot-state
log_path = {root}/dovecot.log
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
# The same locks as korvod1 takes, in the same order: fcntl, then the dotlock.
mbox_read_locks = fcntl
mbox_write_locks = fcntl dotlock
mail_location = {location}
passdb {{
  driver = passwd-file
  args = scheme=PLAIN {root}/dovecot-passwd
}}
userdb {{
  driver = static
  args = uid={uid} gid={gid} home={home}
}}
service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {port}
  }}
  inet_listener imaps {{
    port = 0
  }}
}}
service pop3-login {{
  inet_listener pop3 {{
    port = 0
  }}
}}
"""


@unittest.skipUnless(DOVECOT and os.geteuid() == 0, "dovecot is not installed, or not root")
class DovecotBesideDelivery(unittest.TestCase):
    def start(self, maildir):
        self.tree = ServerTree(users=("alice",), smtp={"QUEUEMAIL": "0"})
        account = pwd.getpwnam(ACCOUNT)
        user_dir = os.path.join(self.tree.users, "alice")
        self.tree.ini["alice"]["UNIXUSER"] = ACCOUNT
        if maildir:
            self.tree.ini["alice"]["MAILBOX"] = os.path.join(user_dir, "Maildir") + "/"
            location = "maildir:%s/Maildir" % user_dir
        else:
            location = "mbox:%s/folders:INBOX=%s/main.mbx" % (user_dir, user_dir)
        self.tree.write()
        # The account reaches its directory, and may make its dotlocks there.
        for path in (self.tree.root, self.tree.mail, self.tree.users):
            os.chmod(path, 0o711)
        os.chown(user_dir, account.pw_uid, account.pw_gid)
        self.box = os.path.join(user_dir, "Maildir" if maildir else "main.mbx")
        self.port = free_port()
        root = self.tree.root
        with open(os.path.join(root, "dovecot-passwd"), "w") as f:
            f.write("alice:{PLAIN}%s\n" % PASSWORD)
        self.conf = os.path.join(root, "dovecot.conf")
        with open(self.conf, "w") as f:
            f.write(CONFIG.format(root=root, location=location, uid=account.pw_uid,
                                  gid=account.pw_gid, home=user_dir, port=self.port))
        self.dovecot = subprocess.Popen([DOVECOT, "-F", "-c", self.conf],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        self.assertTrue(wait_until(self.imap_answers, 20), self.dovecot_log())
        self.tree.start()

    def tearDown(self):
        if getattr(self, "dovecot", None):
            self.dovecot.send_signal(signal.SIGTERM)
            try:
                self.dovecot.wait(20)
            except subprocess.TimeoutExpired:
                self.dovecot.kill()
                self.dovecot.wait()
        if getattr(self, "tree", None):
            self.tree.stop()

    def dovecot_log(self):
        try:
            with open(os.path.join(self.tree.root, "dovecot.log")) as f:
                return f.read()[-3000:]
        except OSError:
            return ""

    def imap_answers(self):
        try:
            with imaplib.IMAP4("127.0.0.1", self.port, timeout=5) as imap:
                return imap.login("alice", PASSWORD)[0] == "OK"
        except (OSError, imaplib.IMAP4.error):
            return False

    def expunge_pass(self, imap):
        imap.select("INBOX")
        kind, found = imap.search(None, "SUBJECT", MARK)
        self.assertEqual(kind, "OK")
        numbers = found[0].split()
        if numbers:
            imap.store(b",".join(numbers).decode(), "+FLAGS", "\\Deleted")
            imap.expunge()
        imap.close()

    def tokens_over_imap(self, imap):
        imap.select("INBOX", readonly=True)
        kind, data = imap.fetch("1:*", "(BODY.PEEK[])")
        self.assertEqual(kind, "OK")
        found = []
        for part in data:
            if isinstance(part, tuple):
                found += tokens(part[1])
        imap.close()
        return found

    def tokens_in_files(self):
        if os.path.isdir(self.box):
            data = b""
            for folder in ("new", "cur"):
                for name in os.listdir(os.path.join(self.box, folder)):
                    try:
                        with open(os.path.join(self.box, folder, name), "rb") as f:
                            data += f.read()
                    except FileNotFoundError:
                        pass  # moved to cur/ or expunged meanwhile: the next look finds it
        else:
            with open(self.box, "rb") as f:
                data = f.read()
        return tokens(data)

    def race(self, maildir):
        self.start(maildir)
        stop = threading.Event()
        failures = []
        passes = [0]

        def reader():
            try:
                with imaplib.IMAP4("127.0.0.1", self.port, timeout=60) as imap:
                    imap.login("alice", PASSWORD)
                    while not stop.is_set():
                        self.expunge_pass(imap)
                        passes[0] += 1
                        stop.wait(0.02)
            except Exception as e:  # noqa: BLE001 (a failed pass is the finding)
                failures.append(repr(e))

        loop = threading.Thread(target=reader)
        loop.start()
        try:
            deliver_racing(self.tree, BIN_DIR, self.tokens_in_files, label="imap")
        finally:
            stop.set()
            loop.join()
        self.assertEqual(failures, [], self.dovecot_log())
        self.assertGreater(passes[0], 0)
        with imaplib.IMAP4("127.0.0.1", self.port, timeout=60) as imap:
            imap.login("alice", PASSWORD)
            self.expunge_pass(imap)
            seen = self.tokens_over_imap(imap)
        expected = sorted(n for n in range(MESSAGES) if not chosen(n))
        lost = sorted(set(expected) - set(seen))
        doubled = sorted({n for n in seen if seen.count(n) > 1}) if len(seen) != len(set(seen)) \
            else []
        self.assertEqual((lost[:20], doubled[:20]), ([], []),
                         "%d lost, %d doubled" % (len(lost), len(doubled)))
        self.assertEqual(sorted(seen), expected)
        self.assertEqual(sorted(self.tokens_in_files()), expected)
        self.assertNotIn("Error", self.dovecot_log())

    def test_mbox(self):
        self.race(maildir=False)

    def test_maildir(self):
        self.race(maildir=True)


if __name__ == "__main__":
    unittest.main()
