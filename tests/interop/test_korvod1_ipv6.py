"""korvod1 over IPv6: an exchanger known only by its AAAA record (on ::1) gets the message; an
exchanger with both families is tried over IPv6 first and over IPv4 when nothing listens on
its IPv6 address; a host named by an IPv6 line of the stack's HOSTS file is reached with
KORVO_RESOLVER=hosts. Names come from a scripted name server on loopback. A recipient at an
IPv6 address literal goes to that address (::1 standing for another machine), or into the
mailbox when the literal names this machine."""

import mailbox
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("KORVO_SOURCE_DIR", "."), "tests", "support"))

from name_server import ScriptedNameServer  # noqa: E402
from remote_smtp import RemoteSmtp, free_port  # noqa: E402
from waits import ipv6_loopback, own_ipv6_address  # noqa: E402
sys.path.insert(0, os.path.join(os.environ.get("KORVO_SOURCE_DIR", "."), "tests", "integration"))
from remote_tree import RemoteTree, crlf  # noqa: E402

BODY = "From: alice@korvo.test\nSubject: six\n\nhello over IPv6\n"


@unittest.skipUnless(ipv6_loopback(), "no IPv6 loopback")
class Ipv6DeliveryTest(unittest.TestCase):
    def setUp(self):
        self.tree = RemoteTree()
        self.addCleanup(self.tree.cleanup)
        self.port = free_port("::1")
        self.tree.hosts("::1 v6host.test", port=self.port)

    def peer(self, host):
        server = RemoteSmtp(host, self.port).start()
        self.addCleanup(server.stop)
        return server

    def run_entry(self, number, recipient, env):
        entry = self.tree.queue(number, "<alice@korvo.test>", [recipient], BODY)
        done = self.tree.run_agent(entry, env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertFalse(os.path.exists(entry), self.tree.syslog())

    def test_aaaa_exchangers_and_hosts_lines(self):
        dns = ScriptedNameServer({
            "six.test": {"MX": [(10, "mx.six.test")]},
            "mx.six.test": {"AAAA": ["::1"]},
            "dual.test": {"MX": [(10, "mx.dual.test")]},
            "mx.dual.test": {"AAAA": ["::1"], "A": ["127.0.0.9"]},
        }).start()
        self.addCleanup(dns.stop)
        six = self.peer("::1")
        four = self.peer("127.0.0.9")
        self.run_entry(1, "<a@six.test>", {"KORVO_RESOLVER": dns.resolver})
        self.run_entry(2, "<b@dual.test>", {"KORVO_RESOLVER": dns.resolver})
        self.assertEqual([m["rcpt_tos"] for m in six.messages], [["a@six.test"], ["b@dual.test"]])
        self.assertEqual(six.messages[0]["content"], crlf(BODY).encode())
        self.assertEqual(four.messages, [])
        self.assertIn("Connected to IPv6:::1 port %d" % self.port, self.tree.syslog())
        # Nothing on the IPv6 address any more: the same exchanger's IPv4 address takes it.
        six.stop()
        self.run_entry(3, "<c@dual.test>", {"KORVO_RESOLVER": dns.resolver})
        self.assertEqual([m["rcpt_tos"] for m in four.messages], [["c@dual.test"]])
        # The stack's HOSTS file with an IPv6 line, no name server at all; ::1 stands for
        # another machine (it is this one's own address otherwise).
        again = self.peer("::1")
        self.run_entry(4, "<d@v6host.test>",
                       {"KORVO_RESOLVER": "hosts", "KORVO_TEST_OUTSIDE": "::1"})
        self.assertEqual([m["rcpt_tos"] for m in again.messages], [["d@v6host.test"]])

    def test_ipv6_address_literals(self):
        # KORVO_TEST_OUTSIDE makes ::1 stand for another machine's address.
        peer = self.peer("::1")
        elsewhere = {"KORVO_RESOLVER": "hosts", "KORVO_TEST_OUTSIDE": "::1"}
        self.run_entry(1, "<joe@[IPv6:::1]>", elsewhere)
        self.assertEqual([m["rcpt_tos"] for m in peer.messages], [["joe@[IPv6:::1]"]])
        self.assertEqual(peer.messages[0]["content"], crlf(BODY).encode())
        self.assertIn("Connected to IPv6:::1 port %d" % self.port, self.tree.syslog())
        # The same literal names this machine itself: the mailbox, no SMTP session.
        self.run_entry(2, "<alice@[IPv6:0:0::1]>", {"KORVO_RESOLVER": "hosts"})
        self.assertEqual(len(peer.messages), 1)
        self.assertEqual(self.subjects("alice"), ["six"])

    @unittest.skipUnless(own_ipv6_address(), "this machine has no global IPv6 address")
    def test_literal_of_the_machines_own_global_address_is_local(self):
        self.run_entry(1, "<bob@[IPv6:%s]>" % own_ipv6_address(), {"KORVO_RESOLVER": "hosts"})
        self.assertEqual(self.subjects("bob"), ["six"])

    def subjects(self, user):
        path = os.path.join(self.tree.users, user, "main.mbx")
        self.assertTrue(os.path.exists(path), self.tree.syslog())
        box = mailbox.mbox(path, create=False)
        try:
            return [m["Subject"] for m in box]
        finally:
            box.close()


if __name__ == "__main__":
    unittest.main()
