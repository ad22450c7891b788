"""Remote hosts that take the connection and never answer hold up no local mail: with eight
saved messages for two such hosts handed to korvod's agents first, forty messages sent next,
half for alice alone and half for alice and a recipient at one of the silent hosts, are all in
alice's mailbox while the agents still wait for the slow hosts' greetings (before the reply
timer gives up on any of them). Once the hosts go away, the network's pass over the mixed
messages delivers none of them to alice again."""

import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from remote_smtp import RemoteSmtp  # noqa: E402
from server_harness import ServerTree, transaction, wait_until  # noqa: E402


class SlowRemoteHostsTest(unittest.TestCase):
    def test_local_mail_never_waits_behind_silent_hosts(self):
        tree = ServerTree(smtp={"QUEUEMAIL": "0", "DIRECT": "1"})
        tree.host_lines = ["127.0.0.2 slow1.test", "127.0.0.3 slow2.test"]
        tree.write()
        self.addCleanup(tree.stop)
        tree.start()
        # The stack's SERVICES names korvod's port for SMTP: the slow hosts listen there on
        # their own addresses. Stopped first, so that the agents waiting on them end.
        silent = []
        for address in ("127.0.0.2", "127.0.0.3"):
            silent.append(RemoteSmtp(address, tree.port, mode="silent").start())
            self.addCleanup(silent[-1].stop)
        conn = tree.connect()
        conn.line()
        for n in range(8):
            host = "slow%d.test" % (1 + n % 2)
            self.assertEqual(transaction(conn, "<x%d@%s>" % (n, host), "remote %d" % n),
                             "250 Ok, message saved")
        began = time.monotonic()
        for n in range(40):
            if n % 2:
                recipients = ["<alice>", "<y%d@slow%d.test>" % (n, 1 + n % 4 // 2)]
            else:
                recipients = "<alice>"
            self.assertEqual(transaction(conn, recipients, "local %d" % n),
                             "250 Ok, message saved")

        def all_local():
            return tree.mailbox("alice").count("Subject: local ") == 40

        self.assertTrue(wait_until(all_local, 150), tree.syslog()[-2000:])
        print("40 local messages delivered %.1f s after the first was sent" %
              (time.monotonic() - began))
        self.assertNotIn("Timer 20 cancelled blocking call", tree.syslog())

        # The silent hosts go: the agents' waits end, and the network's agents take the
        # mixed entries (each gets a local pass and a network pass).
        for server in silent:
            server.stop()

        def all_passes():
            return tree.syslog().count("finished queue process for ") >= 8 + 20 + 2 * 20

        self.assertTrue(wait_until(all_passes, 120), tree.syslog()[-3000:])
        box = tree.mailbox("alice")
        for n in range(40):
            self.assertEqual(box.count("Subject: local %d\n" % n), 1, n)
        # What waits in the spool is the remote part alone.
        left = "".join(tree.read_spool(name) for name in tree.spool_files("q"))
        self.assertEqual(left.count("R<"), 8 + 20, left)
        self.assertNotIn("alice", left)


if __name__ == "__main__":
    unittest.main()
