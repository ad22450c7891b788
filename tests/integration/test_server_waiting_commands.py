"""A command that waits (for a name lookup here) goes on where it waited once the answer is
in: the checks it passed before the wait stand, even when the setting behind them changes
meanwhile; every name it needs is asked once; the commands pipelined behind it are answered
after it, in order, each doing its work once; and a client that leaves while its MAIL waits
leaves nothing behind, while a good client beside them is served at once."""

import collections
import os
import select
import signal
import socket
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from name_server import ScriptedNameServer  # noqa: E402
from server_harness import ServerTree, SmtpLine, transaction, wait_until  # noqa: E402


def ehlo(conn, name="client.test"):
    conn.send("EHLO %s\r\n" % name)
    lines = [conn.line()]
    while lines[-1][3] == "-":
        lines.append(conn.line())
    assert lines[-1].startswith("250 "), lines


def nothing_to_read(conn):
    ready, _, _ = select.select([conn.sock], [], [], 0)
    return not ready and not conn.buffer


class WaitingCommandTest(unittest.TestCase):
    def tree_holding(self, *names):
        """A started tree whose reverse lookups of the given peer addresses are held until
        release(name)."""
        tree = ServerTree()
        self.addCleanup(tree.stop)
        self.hold = os.path.join(tree.root, "hold")
        os.mkdir(self.hold)
        for name in names:
            open(os.path.join(self.hold, name), "w").close()
        tree.extra_env["KORVO_LOOKUP_HOLD"] = self.hold
        return tree

    def release(self, name):
        os.remove(os.path.join(self.hold, name))

    def waiting(self, tree, conn, command):
        tree.connections.append(conn)
        self.assertTrue(conn.line().startswith("220"))
        ehlo(conn)
        conn.send(command)
        first = command.split("\r\n")[0]
        self.assertTrue(wait_until(lambda: '<"%s"' % first in tree.output(), 10),
                        tree.output()[-2000:])

    def test_a_mail_is_answered_by_the_checks_it_passed_before_its_wait(self):
        tree = self.tree_holding("127.0.0.2")
        tree.start()
        slow = SmtpLine(tree.port, "127.0.0.2")
        self.waiting(tree, slow, "MAIL FROM:<a@client.test> SIZE=5000\r\nRCPT TO:<alice>\r\n"
                     "NOOP\r\n")
        # While that MAIL waits for the peer's name, MAXSIZE drops below its declared size.
        tree.ini["_SMTP"]["MAXSIZE"] = "1000"
        tree.write()
        os.kill(tree.proc.pid, signal.SIGHUP)
        self.assertTrue(wait_until(lambda: "Reloaded" in tree.syslog(), 10))
        self.assertTrue(nothing_to_read(slow), "the MAIL was answered before its lookup")
        self.release("127.0.0.2")
        self.assertEqual([slow.line() for _ in range(3)],
                         ["250 2.1.0 great, its from <a@client.test> SIZE=5000\r\n",
                          "250 2.1.5 ok, its for <alice>\r\n", "200 2.0.0 OK\r\n"])
        self.assertTrue(slow.cmd("DATA").startswith("354"))
        slow.send("Subject: s\r\n\r\nsmall\r\n.\r\n")
        self.assertEqual(slow.line(), "250 2.0.0 Ok, message queued\r\n")
        # A MAIL read after the reload meets the new size.
        self.assertEqual(slow.cmd("MAIL FROM:<b@client.test> SIZE=5000"),
                         "552 5.3.4 message size exceeds fixed maximum message size")

    def test_pipelined_commands_behind_a_waiting_mail(self):
        dns = ScriptedNameServer({
            "one.test": {"A": ["10.9.9.7"]},
            "mx.test": {"MX": [(10, "mail.mx.test")]},
            "mail.mx.test": {"A": ["10.9.9.8"]},
        }).start()
        self.addCleanup(dns.stop)
        tree = self.tree_holding("127.0.0.2", "127.0.0.3")
        tree.extra_env["KORVO_RESOLVER"] = dns.resolver
        tree.start()
        slow = SmtpLine(tree.port, "127.0.0.2")
        self.waiting(tree, slow, "MAIL FROM:<a@client.test>\r\nRCPT TO:<x@one.test>\r\n"
                     "RCPT TO:<y@gone.test>\r\nRCPT TO:<z@mx.test>\r\nVRFY <v@one.test>\r\n"
                     "RCPT TO:<bob>\r\nNOOP\r\n")
        # A client that resets its connection while its MAIL waits, RCPT behind it.
        bad = SmtpLine(tree.port, "127.0.0.3")
        self.waiting(tree, bad, "MAIL FROM:<bad@client.test>\r\nRCPT TO:<alice>\r\n")
        bad_port = bad.sock.getsockname()[1]
        bad.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        bad.close()
        good = tree.connect()
        self.assertTrue(good.line().startswith("220"))
        self.assertEqual(transaction(good), "250 Ok, message queued")
        self.assertTrue(nothing_to_read(slow), "the MAIL was answered before its lookup")
        self.release("127.0.0.3")
        accepted = [line for line in tree.output().splitlines()
                    if line.endswith("accept from 127.0.0.3 port %d" % bad_port)]
        number = accepted[0].split("[")[1].split("]")[0]
        self.assertTrue(wait_until(lambda: "[%s] closing socket" % number in tree.output(), 10))
        self.release("127.0.0.2")
        self.assertEqual([slow.line().rstrip("\r\n") for _ in range(7)], [
            "250 2.1.0 great, its from <a@client.test>",
            "250 2.1.5 ok, its for <x@one.test>",
            "550 5.1.2 unknown host gone.test",
            "250 2.1.5 ok, its for <z@mx.test>",
            "250 2.1.5 ok, its for <v@one.test>",
            "250 2.1.5 ok, its for <bob>",
            "200 2.0.0 OK",
        ])
        self.assertTrue(slow.cmd("DATA").startswith("354"))
        slow.send("Subject: s\r\n\r\npipelined\r\n.\r\n")
        self.assertEqual(slow.line(), "250 2.0.0 Ok, message queued\r\n")
        # Each accepted recipient is in the entry once; the client that left has no files.
        entries = [tree.read_spool(n) for n in tree.spool_files("Q")]
        self.assertEqual(len(entries), 2, tree.spool_files())
        slow_entry = [e for e in entries if "Sa@client.test" in e.replace("<", "")]
        self.assertEqual(len(slow_entry), 1, entries)
        self.assertEqual([line for line in slow_entry[0].splitlines() if line.startswith("R")],
                         ["R<x@one.test>", "R<z@mx.test>", "R<bob>"])
        # Locks are let go just after the 250; one that stays is a leak.
        self.assertTrue(wait_until(lambda: tree.spool_files("_") == [], 10), tree.spool_files())
        # Every question was asked once, the reverse lookup of the peer among them.
        asked = collections.Counter(dns.queries)
        self.assertEqual([q for q, c in asked.items() if c > 1], [], dns.queries)
        self.assertLessEqual({"one.test", "gone.test", "mx.test", "2.0.0.127.in-addr.arpa"},
                             {name for name, _ in asked})


if __name__ == "__main__":
    unittest.main()
