"""korvod over IPv6 with real clients: one server listening on ::1 and on 127.0.0.1 at once
takes a message over each; ::1 relays as this machine's own client, and an IPv6 client from
elsewhere (::1 counted as outside) relays only from a network RELAYNETS lists; PEERLIMIT
counts the sessions of an IPv6 address; the Received line and the log write the
IPv6 peer as an address literal; recipients at IPv6 address literals are this host's when the
address is ::1 or one of the machine's own, else another host's."""

import mailbox
import os
import smtplib
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_harness import LOCAL_NAME, ServerTree, free_port, wait_until  # noqa: E402
from waits import ipv6_loopback, own_ipv6_address  # noqa: E402


def port_free_on_both():
    """A port free on ::1 and on 127.0.0.1 right now."""
    for _ in range(20):
        port = free_port("::1")
        try:
            with socket.socket() as s:
                s.bind(("127.0.0.1", port))
            return port
        except OSError:
            continue
    raise RuntimeError("no port free on both loopback addresses")


@unittest.skipUnless(ipv6_loopback(), "this machine has no usable IPv6 loopback (::1)")
class ServerIpv6Test(unittest.TestCase):
    def start(self, outside=False, **smtp):
        tree = ServerTree(smtp=smtp, listen="::1, 127.0.0.1")
        self.addCleanup(tree.stop)
        if outside:  # ::1 stands for an IPv6 client from elsewhere
            tree.extra_env["KORVO_TEST_OUTSIDE"] = "::1"
        tree.port = port_free_on_both()
        tree.ini["_SMTP"]["PORT"] = str(tree.port)
        tree.host_lines = ["10.9.9.9 remote.test"]
        tree.write()
        tree.start()
        return tree

    def test_one_server_on_both_families(self):
        tree = self.start(QUEUEMAIL="0")  # delivered at once
        for host in ("::1", "127.0.0.1"):
            with smtplib.SMTP(host, tree.port, timeout=10) as client:
                client.sendmail("carol@client.test", ["alice"],
                                "Subject: over %s\r\n\r\nhello\r\n" % host)
        self.assertTrue(wait_until(lambda: "over 127.0.0.1" in tree.mailbox("alice")
                                   and "over ::1" in tree.mailbox("alice"), 30), tree.syslog())
        folder = os.path.join(tree.users, "alice")
        [name] = [n for n in os.listdir(folder) if n.lower().endswith(".mbx")]
        box = mailbox.mbox(os.path.join(folder, name), create=False)
        received = {m["Subject"]: m["Received"] for m in box}
        box.close()
        self.assertRegex(received["over ::1"], r"^from (\S+ )?\[IPv6:::1\] by korvo\.test")
        self.assertRegex(received["over 127.0.0.1"], r"^from (\S+ )?\[127\.0\.0\.1\] by ")
        log = tree.syslog()
        self.assertRegex(log, r"accept from \[IPv6:::1\] port \d+")
        self.assertIn("smtp listener started on [IPv6:::1] port %d" % tree.port, log)
        self.assertIn("smtp listener started on 127.0.0.1 port %d" % tree.port, log)

    def test_ipv6_relaying_follows_relaynets(self):
        # ::1 itself relays as this machine's own client; counted as outside, by the list.
        cases = [(False, "", True), (True, "::1/128", True),
                 (True, "2001:db8::/32, 127.0.0.0/8", False), (True, "", False)]
        for outside, nets, allowed in cases:
            with self.subTest(outside=outside, relaynets=nets):
                tree = self.start(outside, RELAYNETS=nets)
                with smtplib.SMTP("::1", tree.port, timeout=10) as client:
                    client.ehlo()
                    client.mail("a@client.test")
                    code, text = client.rcpt("carol@remote.test")
                    self.assertEqual(code, 250 if allowed else 550, text)
                    self.assertEqual(client.rcpt("alice")[0], 250)
                # The IPv4 loopback network relays whatever the list holds.
                with smtplib.SMTP("127.0.0.1", tree.port, timeout=10) as client:
                    client.ehlo()
                    client.mail("a@client.test")
                    self.assertEqual(client.rcpt("carol@remote.test")[0], 250)
                tree.stop()

    def rcpt_replies(self, tree, recipients):
        with smtplib.SMTP("::1", tree.port, timeout=10) as client:
            client.ehlo()
            client.mail("carol@client.test")
            return [client.rcpt(r) for r in recipients]

    def test_ipv6_literal_recipients(self):
        tree = self.start(QUEUEMAIL="0")
        other = "bob@[IPv6:2001:db8::9]"
        replies = self.rcpt_replies(tree, [other, "x@[IPv6:2001:db8::zz]", "nobody@[IPv6:::1]"])
        self.assertEqual(replies[0][0], 250, replies[0])  # ::1 relays
        self.assertEqual(replies[1][0], 550)
        self.assertIn(b"unknown ip IPv6:2001:db8::zz", replies[1][1])
        self.assertEqual(replies[2][0], 550)
        self.assertIn(b"nobody@[IPv6:::1]", replies[2][1])  # a local name, looked up as one
        with smtplib.SMTP("::1", tree.port, timeout=10) as client:
            client.sendmail("carol@client.test", ["alice@[IPv6:::1]", "alice@[ipv6:0::1]"],
                            "Subject: to the literal\r\n\r\nhello\r\n")
        self.assertTrue(wait_until(lambda: "to the literal" in tree.mailbox("alice"), 30),
                        tree.syslog())
        tree.stop()
        # From a client elsewhere the other address is relaying, refused.
        tree = self.start(True)
        [(code, text)] = self.rcpt_replies(tree, [other])
        self.assertEqual(code, 550)
        self.assertIn(b"relay access denied", text)

    @unittest.skipUnless(own_ipv6_address(), "this machine has no global IPv6 address")
    def test_own_global_ipv6_address_is_this_host(self):
        # ::1 counted as outside: only the machine's own address makes the literal local.
        own = own_ipv6_address()
        tree = self.start(True, QUEUEMAIL="0")
        with smtplib.SMTP("::1", tree.port, timeout=10) as client:
            client.sendmail("carol@client.test", ["alice@[IPv6:%s]" % own],
                            "Subject: to our own address\r\n\r\nhello\r\n")
        self.assertTrue(wait_until(lambda: "to our own address" in tree.mailbox("alice"), 30),
                        tree.syslog())
        [(code, _)] = self.rcpt_replies(tree, ["alice@[IPv6:2001:db8::9]"])
        self.assertEqual(code, 550)

    def test_peer_limit_counts_an_ipv6_address(self):
        tree = self.start(True, PEERLIMIT="2")
        held = []
        for _ in range(2):
            conn = tree.connect("::1", "::1")
            self.assertRegex(conn.line(), "^220 ")
            held.append(conn)
        third = tree.connect("::1", "::1")
        self.assertEqual(third.line(),
                         "421 %s too many connections from your address\r\n" % LOCAL_NAME)
        # The IPv4 loopback network is never limited.
        four = tree.connect("127.0.0.1", "127.0.0.1")
        self.assertTrue(four.line().startswith("220"))
        self.assertRegex(tree.syslog(), r"too many sessions from \[IPv6:::1\] \(limit 2\)")
        # A session that ends frees its place for the address.
        held[0].cmd("QUIT")
        held[0].close()
        self.assertTrue(wait_until(lambda: self.greeted(tree)))

    def greeted(self, tree):
        conn = tree.connect("::1", "::1")
        try:
            return conn.line().startswith("220")
        finally:
            conn.close()


if __name__ == "__main__":
    unittest.main()
