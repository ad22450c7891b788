"""korvo-sendmail as cron, scripts and mail readers use it: a message piped in with -t -i -f,
one for a recipient on the command line, one that s-nail sends through a sendmail in a
temporary prefix and a patch that git send-email sends through it each arrive once and whole, read with Python's mailbox module, with the
sender the caller may name (Bcc taken out; Date, Message-ID and From added). A caller that
may not name a sender gets its own address; a dot line ends the text without -i; flags of
other sendmail commands are taken; mail that QUEUEMAIL holds back waits in the queue that
mailq lists."""

import email
import mailbox
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
from server_harness import BIN_DIR, LOCAL_NAME, ServerTree, wait_until  # noqa: E402

SENDMAIL = os.path.join(BIN_DIR, "korvo-sendmail")


def envelope_sender(message):
    """The address of the mbox From line (written in angle brackets by local delivery)."""
    return message.get_from().split()[0].strip("<>")


class Sendmail(unittest.TestCase):
    def setUp(self):
        self.tree = ServerTree(smtp={"QUEUEMAIL": "0"})
        self.addCleanup(self.tree.stop)

    def send(self, args, text, user=None, env=None):
        def as_user():
            if user:
                os.setgid(user.pw_gid)
                os.setuid(user.pw_uid)
        return subprocess.run([SENDMAIL] + list(args), input=text.encode(),
                              env=dict(self.tree.env(), **(env or {})), cwd=self.tree.root,
                              capture_output=True, timeout=60, preexec_fn=as_user)

    def messages(self, user, count):
        """The user's messages once count of them are there (and no more came)."""
        path = os.path.join(self.tree.users, user, "main.mbx")

        def read():
            box = mailbox.mbox(path, create=False)
            try:
                return list(box)
            finally:
                box.close()
        self.assertTrue(wait_until(lambda: os.path.exists(path) and len(read()) >= count, 30),
                        self.tree.syslog())
        found = read()
        self.assertEqual(len(found), count, self.tree.syslog())
        return found

    def test_cron_pipe_with_t_i_and_f(self):
        text = ("To: Alice <alice@%s>\nBcc: bob\nSubject: nightly backup\n\nall done\n.\n"
                "more after the dot\n" % LOCAL_NAME)
        done = self.send(["-t", "-i", "-f", "backup@" + LOCAL_NAME, "-odi", "-oem", "-v"], text)
        # Nothing on either stream: cron mails its job's output to the job's owner.
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"", b""))
        for user in ("alice", "bob"):
            (m,) = self.messages(user, 1)
            self.assertEqual(envelope_sender(m), "backup@" + LOCAL_NAME)
            self.assertEqual(m["Subject"], "nightly backup")
            self.assertIsNone(m["Bcc"])
            self.assertEqual(m["From"], "root <backup@%s>" % LOCAL_NAME)
            self.assertTrue(m["Message-ID"] and m["Date"])
            self.assertIsNotNone(email.utils.parsedate_to_datetime(m["Date"]))
            self.assertEqual(m.get_payload(), "all done\n.\nmore after the dot\n")

    def test_recipient_on_the_command_line_and_a_dot_that_ends(self):
        done = self.send(["bob"], "Subject: report\nX-Script: yes\n\nfirst\n.\nnot sent\n")
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        (m,) = self.messages("bob", 1)
        self.assertEqual(m["X-Script"], "yes")
        self.assertIsNone(m["To"])  # nothing added that was not asked for
        self.assertEqual(m.get_payload(), "first\n")
        self.assertEqual(envelope_sender(m), "root@" + LOCAL_NAME)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run as another user")
    def test_a_caller_that_may_not_name_a_sender_gets_its_own(self):
        nobody = pwd.getpwnam("nobody")
        for top, dirs, names in os.walk(self.tree.mail):
            for name in dirs:
                os.chmod(os.path.join(top, name), 0o777)
            for name in names:
                os.chmod(os.path.join(top, name), 0o666)
        os.chmod(self.tree.root, 0o755)
        done = self.send(["-f", "ceo@" + LOCAL_NAME, "alice"], "Subject: spoof\n\nx\n",
                         user=nobody)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(b"-f ceo@%s is not allowed for nobody" % LOCAL_NAME.encode(), done.stderr)
        (m,) = self.messages("alice", 1)
        self.assertEqual(envelope_sender(m), "nobody@" + LOCAL_NAME)
        self.assertEqual(m["From"].split("<")[-1], "nobody@%s>" % LOCAL_NAME)

    @unittest.skipUnless(shutil.which("s-nail"), "s-nail is not installed")
    def test_s_nail_through_a_sendmail_in_a_prefix(self):
        prefix = tempfile.mkdtemp(prefix="korvo-prefix-")
        self.addCleanup(shutil.rmtree, prefix)
        os.makedirs(os.path.join(prefix, "sbin"))
        sendmail = os.path.join(prefix, "sbin", "sendmail")
        os.symlink(SENDMAIL, sendmail)
        home = tempfile.mkdtemp(prefix="korvo-home-")
        self.addCleanup(shutil.rmtree, home)
        done = subprocess.run(
            ["s-nail", "-n", "-#", "-S", "mta=" + sendmail, "-S", "sendwait",
             "-s", "from s-nail", "alice"],
            input=b"written in s-nail\n", env=dict(self.tree.env(), HOME=home, MAILRC="/dev/null"),
            cwd=self.tree.root, capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        (m,) = self.messages("alice", 1)
        self.assertEqual(m["Subject"], "from s-nail")
        self.assertEqual(m.get_payload().strip(), "written in s-nail")

    @unittest.skipUnless(os.path.exists(os.path.join(
        subprocess.run(["git", "--exec-path"], capture_output=True, text=True).stdout.strip(),
        "git-send-email")), "git send-email is not installed")
    def test_git_send_email_through_the_sendmail_command(self):
        repo = os.path.join(self.tree.root, "repo")
        env = dict(self.tree.env(), HOME=self.tree.root, GIT_CONFIG_NOSYSTEM="1",
                   GIT_AUTHOR_NAME="Dev", GIT_AUTHOR_EMAIL="dev@" + LOCAL_NAME,
                   GIT_COMMITTER_NAME="Dev", GIT_COMMITTER_EMAIL="dev@" + LOCAL_NAME)

        def git(*args):
            done = subprocess.run(["git", "-C", repo] + list(args), env=env,
                                  capture_output=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr)
            return done.stdout.decode()
        os.makedirs(repo)
        git("init", "-q")
        with open(os.path.join(repo, "file.txt"), "w") as f:
            f.write("a change\n")
        git("add", "file.txt")
        git("commit", "-q", "-m", "Add the file")
        patch = git("format-patch", "-1", "-o", self.tree.root).strip()
        # A path for the server is how git is told which sendmail command to run.
        # --envelope-sender=auto: git passes the patch's author with -f.
        git("send-email", "--smtp-server=" + SENDMAIL, "--to=alice@" + LOCAL_NAME,
            "--envelope-sender=auto", "--confirm=never", "--suppress-cc=all", patch)
        (m,) = self.messages("alice", 1)
        self.assertEqual(m["Subject"], "[PATCH] Add the file")
        self.assertEqual(m["From"], "Dev <dev@%s>" % LOCAL_NAME)
        self.assertEqual(envelope_sender(m), "dev@" + LOCAL_NAME)
        self.assertIn("+a change", m.get_payload())

    def test_held_mail_waits_in_the_queue_and_flags_are_judged(self):
        self.tree.ini["_SMTP"]["QUEUEMAIL"] = "2"
        self.tree.write()
        self.assertEqual(self.send(["alice", "bob"], "Subject: later\n\nx\n").returncode, 0)
        mailq = os.path.join(self.tree.root, "mailq")
        os.symlink(SENDMAIL, mailq)
        listed = subprocess.run([mailq], env=self.tree.env(), cwd=self.tree.root,
                                capture_output=True, timeout=60)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertIn(b"    alice  runs 0\n    bob  runs 0\n", listed.stdout)
        self.assertRegex(listed.stdout.decode().splitlines()[-1],
                         r"^1 entry, \d+ bytes, 2 recipients$")
        cases = [
            (["-z"], 'korvo-sendmail: unknown flag "-z" (see korvo-sendmail --help)\n', 64),
            (["-f"], "korvo-sendmail: -f needs a sender (see korvo-sendmail --help)\n", 64),
            (["-t"], "korvo-sendmail: no recipient in the message's To, Cc or Bcc "
                     "(see korvo-sendmail --help)\n", 64),
            ([], "korvo-sendmail: no recipient: name one, or give -t "
                 "(see korvo-sendmail --help)\n", 64),
        ]
        for args, line, status in cases:
            with self.subTest(args=args):
                done = self.send(args, "Subject: none\n\nx\n")
                self.assertEqual((done.stderr.decode(), done.returncode), (line, status))
        self.assertEqual(len(self.tree.spool_files("Q")), 1)  # only the held message


if __name__ == "__main__":
    unittest.main()
