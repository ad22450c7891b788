"""The delivery agent with its window on a virtual display: it runs minimised, does its
spool scan and ends by itself, delivering what the spool holds, as it does headless."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gui_harness as h  # noqa: E402

h.skip_without_display()


class AgentWindowTest(unittest.TestCase):
    def setUp(self):
        self.tree = h.Tree()

    def tearDown(self):
        self.tree.remove()

    def run_agent(self, *args, display=None):
        env = h.program_env(self.tree, {"DISPLAY": display} if display else None)
        return subprocess.run([os.path.join(h.BIN_DIR, "korvod1")] + list(args), env=env,
                              cwd=self.tree.root, capture_output=True, timeout=60)

    def test_scan_delivers_and_ends(self):
        body = self.tree.mail + "\\SPOOL\\D0010001.SMD"
        self.tree.write("mail/SPOOL/Q0010001.SMD",
                        h.crlf("Q%s\nS<carol@remote.test>\nR<alice>\n" % body))
        self.tree.write("mail/SPOOL/D0010001.SMD",
                        h.crlf("Received: from x\nSubject: hi\n\nhello alice\n"))
        done = self.run_agent("-qr", "-x")
        self.assertEqual(done.returncode, 0, done.stderr)
        mailbox = os.path.join(self.tree.mail, "users", "alice", "main.mbx")
        h.wait_until(lambda: os.path.exists(mailbox), 5, "the mailbox")
        with open(mailbox, newline="") as f:
            self.assertIn("hello alice", f.read())
        self.assertEqual([n for n in os.listdir(self.tree.spool) if n[0] in "QD"], [])

    def test_empty_spool_ends_at_once(self):
        self.assertEqual(self.run_agent().returncode, 0)

    def test_a_display_that_cannot_be_opened_means_no_windows(self):
        done = self.run_agent("-qr", display=":4711")
        self.assertEqual(done.returncode, 0, done.stderr)


if __name__ == "__main__":
    unittest.main()
