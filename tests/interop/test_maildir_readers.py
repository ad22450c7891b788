"""A user's MAILBOX ending in "/" is a Maildir: messages sent through korvod (one of them to a
list whose members are alice and bob; bob's main mailbox stays an mbox file) are read by
Python's mailbox.Maildir and by mutt in batch mode, each once, whole, with its envelope sender
in Return-Path."""

import mailbox
import os
import shutil
import smtplib
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
from server_harness import ServerTree, wait_until  # noqa: E402

SUBJECTS = ["maildir one", "maildir two", "maildir to the list"]


class MaildirReaders(unittest.TestCase):
    def setUp(self):
        self.tree = ServerTree(users=("alice", "bob"), smtp={"QUEUEMAIL": "0"})
        self.maildir = os.path.join(self.tree.root, "alice-Maildir")
        self.tree.ini["alice"]["MAILBOX"] = self.maildir + "/"
        self.tree.list_file("team", ["alice", "bob"])
        self.tree.start()
        self.work = os.path.join(self.tree.root, "work")
        os.makedirs(self.work)

    def tearDown(self):
        self.tree.stop()

    def send(self, subject, to):
        with smtplib.SMTP("127.0.0.1", self.tree.port, timeout=30) as s:
            s.sendmail("joe@far.test", to, ("From: joe@far.test\r\nSubject: %s\r\n\r\n"
                                            "From the start of a line.\r\n" % subject).encode())

    def read_python(self):
        box = mailbox.Maildir(self.maildir, factory=None, create=False)
        return [(m["Subject"], m["Return-Path"], m.get_payload()) for m in box]

    def read_mutt(self):
        out = os.path.join(self.work, "mutt")
        os.makedirs(out, exist_ok=True)
        save = os.path.join(self.work, "save.sh")
        with open(save, "w") as f:
            f.write('#!/bin/sh\nn=$(ls "$1" | wc -l)\ncat > "$1/$(printf %04d "$n")"\n')
        os.chmod(save, 0o755)
        push = "<tag-pattern>.<enter><tag-prefix><pipe-entry>%s %s<enter><quit>" % (save, out)
        command = ("mutt -n -F /dev/null -R -f %s/ -e 'set pipe_split=yes pipe_decode=no "
                   "wait_key=no' -e 'push \"%s\"'" % (self.maildir, push))
        subprocess.run(["script", "-qec", command, "/dev/null"], env=dict(os.environ, TERM="vt100"),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=60, check=True)
        found = []
        for name in sorted(os.listdir(out)):
            with open(os.path.join(out, name), "rb") as f:
                found.append(mailbox.MaildirMessage(f.read()))
        return [(m["Subject"], m["Return-Path"], m.get_payload()) for m in found]

    def test_readers_see_each_message_once(self):
        self.send(SUBJECTS[0], ["alice@korvo.test"])
        self.send(SUBJECTS[1], ["alice@korvo.test"])
        self.send(SUBJECTS[2], ["team@korvo.test"])
        new = os.path.join(self.maildir, "new")
        # bob's main mailbox stays an mbox file.
        self.assertTrue(wait_until(lambda: os.path.isdir(new) and len(os.listdir(new)) == 3
                                   and "maildir to the list" in self.tree.mailbox("bob"), 30),
                        self.tree.syslog()[-2000:])
        self.assertEqual(os.listdir(os.path.join(self.maildir, "tmp")), [])

        readers = [("python", self.read_python)]
        if shutil.which("mutt") and shutil.which("script"):
            readers.append(("mutt", self.read_mutt))
        for name, read in readers:
            with self.subTest(reader=name):
                messages = sorted(read())
                self.assertEqual([m[0] for m in messages], sorted(SUBJECTS))
                for subject, return_path, payload in messages:
                    self.assertEqual(return_path, "<joe@far.test>")
                    # (mutt pipes each message with an empty line after it)
                    self.assertEqual(payload.rstrip("\n"), ">From the start of a line.")


if __name__ == "__main__":
    unittest.main()
