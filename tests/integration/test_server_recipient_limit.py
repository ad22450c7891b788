"""korvod takes at most MAXRCPT recipients in one transaction: the rest get 452 and a client
such as smtplib sends them in the next one; the default is 1000, and a client that goes on
past it regardless is closed at the junk limit instead of being served for ever."""

import os
import smtplib
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_harness import ServerTree  # noqa: E402

MESSAGE = "Subject: many\r\n\r\nfor everyone\r\n"


class RecipientLimitTest(unittest.TestCase):
    def entry_recipients(self, tree):
        found = []
        for name in tree.spool_files("Q"):
            found += [line[1:] for line in tree.read_spool(name).splitlines()
                      if line.startswith("R")]
        return sorted(found)

    def test_recipients_past_maxrcpt_are_taken_in_the_next_transaction(self):
        users = ["u%d" % i for i in range(8)]
        tree = ServerTree(users=users, smtp={"MAXRCPT": "5"})
        self.addCleanup(tree.stop)
        tree.start()
        addresses = ["%s@korvo.test" % u for u in users]
        with smtplib.SMTP("127.0.0.1", tree.port, timeout=10) as client:
            refused = client.sendmail("good@client.test", addresses, MESSAGE)
            self.assertEqual(sorted(refused), addresses[5:])
            for code, text in refused.values():
                self.assertEqual((code, text), (452, b"4.5.3 too many recipients"))
            self.assertEqual(client.sendmail("good@client.test", list(refused), MESSAGE), {})
        self.assertEqual(len(tree.spool_files("Q")), 2)
        self.assertEqual(self.entry_recipients(tree), ["<%s>" % u for u in users])

    def test_default_limit_and_a_client_that_goes_on(self):
        tree = ServerTree()
        self.addCleanup(tree.stop)
        tree.start()
        conn = tree.connect()
        conn.line()
        self.assertTrue(conn.cmd("MAIL FROM:<good@client.test>").startswith("250"))
        conn.send("RCPT TO:<alice>\r\n" * 1000)
        for _ in range(1000):
            self.assertEqual(conn.line(), "250 ok, its for <alice>\r\n")
        self.assertEqual(conn.cmd("RCPT TO:<bob>"), "452 too many recipients")
        self.assertEqual(conn.cmd("DATA")[:3], "354")
        conn.send(MESSAGE + ".\r\n")
        self.assertEqual(conn.line(), "250 Ok, message queued\r\n")
        # A new transaction starts its count again.
        self.assertTrue(conn.cmd("MAIL FROM:<good@client.test>").startswith("250"))
        conn.send("RCPT TO:<bob>\r\n" * 1100)
        replies = [conn.line().rstrip("\r\n") for _ in range(1101)]
        self.assertEqual(replies.count("250 ok, its for <bob>"), 1000)
        self.assertEqual(replies.count("452 too many recipients"), 100)
        self.assertEqual(replies[-1], "421 korvo.test too many commands without mail, closing")
        self.assertTrue(conn.closed())


if __name__ == "__main__":
    unittest.main()
