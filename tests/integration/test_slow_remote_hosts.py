"""Remote hosts that take the connection and never answer hold up no local mail: with eight
saved messages for two such hosts handed to korvod's agents first, forty local messages sent
next are all in the mailbox while the agents still wait for the slow hosts' greetings (before
the reply timer gives up on any of them)."""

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
        for address in ("127.0.0.2", "127.0.0.3"):
            silent = RemoteSmtp(address, tree.port, mode="silent").start()
            self.addCleanup(silent.stop)
        conn = tree.connect()
        conn.line()
        for n in range(8):
            host = "slow%d.test" % (1 + n % 2)
            self.assertEqual(transaction(conn, "<x%d@%s>" % (n, host), "remote %d" % n),
                             "250 Ok, message saved")
        began = time.monotonic()
        for n in range(40):
            self.assertEqual(transaction(conn, "<alice>", "local %d" % n),
                             "250 Ok, message saved")

        def all_local():
            return tree.mailbox("alice").count("Subject: local ") == 40

        self.assertTrue(wait_until(all_local, 150), tree.syslog()[-2000:])
        print("40 local messages delivered %.1f s after the first was sent" %
              (time.monotonic() - began))
        self.assertNotIn("Timer 20 cancelled blocking call", tree.syslog())
        box = tree.mailbox("alice")
        for n in range(40):
            self.assertEqual(box.count("Subject: local %d\n" % n), 1)


if __name__ == "__main__":
    unittest.main()
