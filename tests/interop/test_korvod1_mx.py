"""Direct delivery routed by MX records from a real name server (dnsmasq on loopback, reached
with KORVO_RESOLVER=dns:ADDRESS:PORT): the exchanger of lower preference refuses connections
and the message reaches the next one; a domain without MX records gets the message at its own
address; a domain the name server does not know fails at once (a notice). korvod takes a
recipient at a domain that has only MX records and refuses one at a domain with nothing."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("KORVO_SOURCE_DIR", "."), "tests", "support"))

import name_server  # noqa: E402
from remote_smtp import RemoteSmtp, free_port  # noqa: E402
sys.path.insert(0, os.path.join(os.environ.get("KORVO_SOURCE_DIR", "."), "tests", "integration"))
from server_harness import ServerTree  # noqa: E402
from remote_tree import RemoteTree, crlf  # noqa: E402

BODY = "From: joe@far.test\nSubject: by mx\n\nhello\n.dot\n"


@unittest.skipUnless(name_server.available(), "dnsmasq is not installed")
class MxRoutingTest(unittest.TestCase):
    def setUp(self):
        self.dns = name_server.NameServer(
            "127.0.0.5",
            mx=[("mx.test", "mx1.mx.test", 10), ("mx.test", "mx2.mx.test", 20)],
            addresses=[("mx1.mx.test", "127.0.0.6"), ("mx2.mx.test", "127.0.0.7"),
                       ("plain.test", "127.0.0.8")]).start()
        self.addCleanup(self.dns.stop)
        self.tree = RemoteTree()
        self.addCleanup(self.tree.cleanup)
        # One smtp port for every host; nothing listens on mx1's address.
        self.port = free_port("127.0.0.7")
        self.tree.hosts(port=self.port)

    def server(self, host):
        server = RemoteSmtp(host, self.port).start()
        self.addCleanup(server.stop)
        return server

    def test_routes(self):
        second = self.server("127.0.0.7")
        own = self.server("127.0.0.8")
        cases = [
            ("<a@mx.test>", second, "connecting to mx1.mx.test"),
            ("<b@plain.test>", own, "connecting to plain.test"),
            ("<c@nothing.test>", None, None),
        ]
        for number, (recipient, server, logged) in enumerate(cases, start=1):
            with self.subTest(recipient):
                before = len(server.messages) if server else 0
                entry = self.tree.queue(number, "<joe@far.test>", [recipient], BODY)
                done = self.tree.run_agent(entry, env={"KORVO_RESOLVER": self.dns.resolver})
                self.assertEqual(done.returncode, 0, done.stderr)
                log = self.tree.syslog()
                if server is None:
                    self.assertFalse(os.path.exists(entry), log)
                    self.assertIn("c@nothing.test: no such domain", log)
                    continue
                self.assertFalse(os.path.exists(entry), log)
                self.assertEqual(len(server.messages), before + 1)
                self.assertEqual(server.messages[-1]["content"], crlf(BODY).encode())
                self.assertIn(logged, log)
        log = self.tree.syslog()
        self.assertIn("MX for mx.test: mx1.mx.test mx2.mx.test", log)
        self.assertLess(log.index("connecting to mx1.mx.test"),
                        log.index("connecting to mx2.mx.test"))
        self.assertIn("can't connect: connection refused", log)

    def test_server_takes_a_domain_known_only_by_its_exchangers(self):
        tree = ServerTree()
        self.addCleanup(tree.stop)
        tree.extra_env["KORVO_RESOLVER"] = self.dns.resolver
        tree.start()
        conn = tree.connect()
        conn.line()
        conn.cmd("HELO client.test")
        conn.cmd("MAIL FROM:<carol@client.test>")
        self.assertEqual(conn.cmd("RCPT TO:<a@mx.test>"), "250 ok, its for <a@mx.test>")
        self.assertEqual(conn.cmd("RCPT TO:<b@plain.test>"), "250 ok, its for <b@plain.test>")
        self.assertEqual(conn.cmd("RCPT TO:<c@nothing.test>"), "550 unknown host nothing.test")


if __name__ == "__main__":
    unittest.main()
