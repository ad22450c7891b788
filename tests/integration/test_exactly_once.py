"""korvod1 killed after a delivery was made and before its queue entry was updated, then run
again: the message is not delivered a second time. Locally the kill comes at the entry's
removal, after the mailbox append, and megabytes of other mail reach the same mailbox before
the next run; remotely it comes after the peer's 250 for the data, while the peer holds back
its answer to QUIT. A SIGTERM while the peer holds back its answer to the end of data waits for
that answer. The kill at a chosen system call is strace's."""

import os
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("KORVO_SOURCE_DIR", "."), "tests", "support"))
from remote_smtp import RemoteSmtp, free_port  # noqa: E402
from remote_tree import RemoteTree  # noqa: E402
from waits import wait_until  # noqa: E402

REMOVALS = "unlink,unlinkat,rename,renameat,renameat2"
OTHER_MAIL = 5
OTHER_SIZE = 1024 * 1024


def body(token, size=0):
    lines = ["Subject: %s" % token, "", "TOKEN %s" % token]
    lines += ["%s filler line %06d %s" % (token, i, "." * 60) for i in range(size // 80)]
    return "\n".join(lines) + "\n"


@unittest.skipUnless(shutil.which("strace"), "needs strace")
class KilledAfterDelivery(unittest.TestCase):
    def setUp(self):
        self.tree = RemoteTree(users=("alice",))
        self.addCleanup(self.tree.cleanup)
        self.tree.set("_GLOBAL", "DEBUG", "0")
        self.program = os.path.join(os.environ["KORVO_BIN_DIR"], "korvod1")

    def mailbox(self):
        return (self.tree.read("mail", "users", "alice", "main.mbx") or b"").decode("latin-1")

    def spool_entries(self):
        return [n for n in os.listdir(self.tree.spool) if n.startswith("Q")]

    def test_local_copy_is_not_appended_again_after_more_mail(self):
        entry = self.tree.queue(1, "<joe@far.test>", ["<alice>"], body("FIRST"))
        # Killed as it removes the entry: the append is complete, the entry still there.
        run = subprocess.run(
            ["strace", "-f", "-o", os.devnull, "-P", entry, "-e", "trace=" + REMOVALS,
             "-e", "inject=%s:signal=SIGKILL:when=1" % REMOVALS, self.program, entry],
            cwd=self.tree.root, env=self.tree.env(), capture_output=True, timeout=120)
        self.assertIn(run.returncode, (-signal.SIGKILL, 128 + signal.SIGKILL), run.stderr)
        self.assertEqual(self.mailbox().count("TOKEN FIRST\n"), 1)
        self.assertTrue(os.path.exists(entry))

        for k in range(OTHER_MAIL):
            other = self.tree.queue(2 + k, "<joe@far.test>", ["<alice>"],
                                    body("OTHER%d" % k, OTHER_SIZE))
            self.assertEqual(self.tree.run_agent(other).returncode, 0)
        self.assertGreater(len(self.mailbox()), OTHER_MAIL * OTHER_SIZE)

        done = self.tree.run_agent("-qr")
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        text = self.mailbox()
        self.assertEqual(text.count("TOKEN FIRST\n"), 1)
        for k in range(OTHER_MAIL):
            self.assertEqual(text.count("TOKEN OTHER%d\n" % k), 1)
        self.assertEqual(self.spool_entries(), [])

    def test_remote_copy_is_not_sent_again_after_a_kill_before_quit(self):
        port = free_port("127.0.0.2")
        self.tree.hosts("127.0.0.2 remote.test", port=port)
        peer = RemoteSmtp("127.0.0.2", port, mode="stall-quit").start()
        self.addCleanup(peer.stop)
        entry = self.tree.queue(1, "<joe@far.test>", ["<x@remote.test>", "<y@remote.test>"],
                                body("REMOTE"))
        agent = subprocess.Popen([self.program, entry], cwd=self.tree.root, env=self.tree.env(),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(wait_until(lambda: peer.quit_seen.is_set() or
                                       agent.poll() is not None, 60))
        finally:
            agent.send_signal(signal.SIGKILL)
            agent.wait()
        self.assertTrue(peer.quit_seen.is_set())
        self.assertEqual(len(peer.messages), 1)
        peer.release_quit.set()

        done = self.tree.run_agent("-qr")
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertEqual(len(peer.messages), 1)
        self.assertEqual(sorted(peer.messages[0]["rcpt_tos"]), ["x@remote.test", "y@remote.test"])
        self.assertEqual(self.spool_entries(), [])


    def test_stop_signal_waits_for_the_answer_to_the_data(self):
        """SIGTERM while the peer has the whole message and has not answered yet: the agent
        still reads the answer, so the message is delivered once and the entry is done."""
        port = free_port("127.0.0.2")
        self.tree.hosts("127.0.0.2 remote.test", port=port)
        peer = RemoteSmtp("127.0.0.2", port, mode="stall-data").start()
        self.addCleanup(peer.stop)
        entry = self.tree.queue(1, "<joe@far.test>", ["<x@remote.test>"], body("STOPPED"))
        agent = subprocess.Popen([self.program, entry], cwd=self.tree.root, env=self.tree.env(),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(agent.kill)
        self.assertTrue(wait_until(lambda: peer.data_seen.is_set(), 60))
        agent.send_signal(signal.SIGTERM)
        self.assertTrue(wait_until(
            lambda: "closing after the entry in progress" in self.tree.syslog()
            or agent.poll() is not None, 30), self.tree.syslog()[-2000:])
        peer.release_data.set()
        self.assertEqual(agent.wait(60), 0)
        self.assertEqual(len(peer.messages), 1)
        self.assertFalse(os.path.exists(entry))
        done = self.tree.run_agent("-qr")
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertEqual(len(peer.messages), 1)


if __name__ == "__main__":
    unittest.main()
