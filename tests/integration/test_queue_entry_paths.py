"""A queue entry's body file must lie in the spool: korvod1 runs over hand-written entries
whose Q line names a file elsewhere (another directory, a ".." path, a link out of the
spool, a subdirectory of it). Each such entry is damaged: an "[E]" line, the entry left as
it is, nothing delivered. An entry beside them whose body is in the spool is delivered."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_harness import ServerTree, crlf  # noqa: E402

SECRET = "the secret text outside the spool"


class BodyPathTest(unittest.TestCase):
    def setUp(self):
        self.tree = ServerTree()
        self.outside = os.path.join(self.tree.root, "outside.txt")
        with open(self.outside, "w") as f:
            f.write("Subject: leaked\n\n%s\n" % SECRET)
        os.makedirs(os.path.join(self.tree.spool, "SUB"))
        with open(os.path.join(self.tree.spool, "SUB", "D0000001.SMD"), "w") as f:
            f.write("Subject: sub\n\n%s\n" % SECRET)
        os.symlink(self.outside, os.path.join(self.tree.spool, "D0000002.SMD"))

    def tearDown(self):
        self.tree.stop()

    def entry(self, number, body_path):
        name = "Q%07X.SMD" % number
        text = crlf("Q%s\nS<s@client.test>\nR<alice>\n" % body_path)
        with open(os.path.join(self.tree.spool, name), "w", newline="") as f:
            f.write(text)
        return name, text

    def test_bodies_outside_the_spool_make_the_entry_damaged(self):
        spool_dos = self.tree.mail + "\\SPOOL"
        cases = [
            self.outside,                                   # another directory
            spool_dos + "\\..\\outside.txt",                # ".." out of the spool
            spool_dos + "\\SUB\\D0000001.SMD",              # a directory below the spool
            spool_dos + "\\SUB\\..\\..\\outside.txt",
            spool_dos + "\\D0000002.SMD",                   # a link in the spool to outside
            "D0000003.SMD",                                 # relative: the current directory
        ]
        entries = [self.entry(n + 1, path) for n, path in enumerate(cases)]
        with open(os.path.join(self.tree.spool, "D0000100.SMD"), "w", newline="") as f:
            f.write(crlf("Subject: fine\n\nin the spool\n"))
        good, _ = self.entry(0x100, spool_dos + "\\d0000100.smd")

        run = subprocess.run([os.path.join(os.environ["KORVO_BIN_DIR"], "korvod1"), "-qr", "-x"],
                             env=self.tree.env(), timeout=60, capture_output=True)
        self.assertEqual(run.returncode, 0, run.stderr)

        mailbox = self.tree.mailbox("alice")
        self.assertIn("in the spool", mailbox)
        self.assertNotIn(SECRET, mailbox)
        self.assertFalse(os.path.exists(os.path.join(self.tree.spool, good)))
        log = self.tree.syslog()
        for (name, text), path in zip(entries, cases):
            with self.subTest(path=path):
                self.assertIn("[E] damaged queue entry %s\\SPOOL\\%s" % (self.tree.mail, name),
                              log)
                self.assertEqual(self.tree.read_spool(name), text)
        self.assertTrue(os.path.exists(self.outside))


if __name__ == "__main__":
    unittest.main()
