"""What the name server's answer makes of a recipient, with a scripted name server on loopback
(KORVO_RESOLVER=dns:ADDRESS:PORT) and a recording peer: a server failure or silence on the MX
query leaves the recipient waiting even though the domain has an address (never a fallback
to it); a domain that does not exist, one with neither MX nor address, and one with the null
MX fail at once with a notice; an exchanger named through a CNAME is reached. korvod answers
451 for a domain whose lookup failed for now and 550 for one that does not exist."""

import glob
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("KORVO_SOURCE_DIR", "."), "tests", "support"))

from name_server import SERVFAIL, ScriptedNameServer  # noqa: E402
from remote_smtp import RemoteSmtp, free_port  # noqa: E402
sys.path.insert(0, os.path.join(os.environ.get("KORVO_SOURCE_DIR", "."), "tests", "integration"))
from server_harness import ServerTree  # noqa: E402
from remote_tree import RemoteTree  # noqa: E402

BODY = "From: alice@korvo.test\nSubject: dns\n\nhello\n"
PEER = "127.0.0.8"

ZONE = {
    # The A records of these two come from the stack's HOSTS file: only MX asks the server.
    "servfail.test": {"rcode": SERVFAIL},
    "silent.test": {"silent": True},
    "nomail.test": {"MX": [(0, ".")], "A": [PEER]},
    "empty.test": {},
    "alias.test": {"MX": [(10, "mx.alias.test")]},
    "mx.alias.test": {"CNAME": "real.alias.test"},
    "real.alias.test": {"A": [PEER]},
    "down.test": {"rcode": SERVFAIL},
}


class DnsVerdictTest(unittest.TestCase):
    def setUp(self):
        self.dns = ScriptedNameServer(ZONE).start()
        self.addCleanup(self.dns.stop)
        self.tree = RemoteTree()
        self.addCleanup(self.tree.cleanup)
        self.port = free_port(PEER)
        self.tree.hosts("%s servfail.test silent.test" % PEER, port=self.port)
        self.peer = RemoteSmtp(PEER, self.port).start()
        self.addCleanup(self.peer.stop)

    def notices(self):
        texts = []
        for path in sorted(glob.glob(os.path.join(self.tree.spool, "DBER*.GSE"))):
            with open(path, "rb") as f:
                texts.append(f.read().decode("latin-1"))
        return texts

    def test_engine(self):
        # recipient, delivered to the peer, line of a notice written at once (None: waits)
        cases = [
            ("a@servfail.test", False, None),
            ("b@silent.test", False, None),
            ("c@gone.test", False, "Host not found: c@gone.test"),
            ("d@empty.test", False, "Host not found: d@empty.test"),
            ("e@nomail.test", False, "Domain does not accept mail: e@nomail.test"),
            ("f@alias.test", True, None),
        ]
        for number, (recipient, delivered, notice) in enumerate(cases, start=1):
            with self.subTest(recipient):
                before = len(self.peer.messages)
                entry = self.tree.queue(number, "<alice@korvo.test>", ["<%s>" % recipient], BODY)
                done = self.tree.run_agent(entry, env={"KORVO_RESOLVER": self.dns.resolver})
                self.assertEqual(done.returncode, 0, done.stderr)
                log = self.tree.syslog()
                self.assertEqual(len(self.peer.messages), before + (1 if delivered else 0), log)
                if delivered:
                    self.assertFalse(os.path.exists(entry), log)
                elif notice:
                    self.assertFalse(os.path.exists(entry), log)
                    self.assertTrue(any(notice in n for n in self.notices()), log)
                else:
                    self.assertEqual(self.tree.entry_lines(entry)[-1], "R<%s>" % recipient)
                    self.assertIn("%s waits" % recipient, log)
                    self.assertFalse(any(recipient in n for n in self.notices()))
        self.assertEqual(len(self.notices()), 3)
        self.assertNotIn("connecting to servfail.test", self.tree.syslog())

    def test_server(self):
        tree = ServerTree()
        self.addCleanup(tree.stop)
        tree.extra_env["KORVO_RESOLVER"] = self.dns.resolver
        tree.start()
        conn = tree.connect()
        conn.line()
        conn.cmd("HELO client.test")
        conn.cmd("MAIL FROM:<carol@client.test>")
        self.assertEqual(conn.cmd("RCPT TO:<x@down.test>"),
                         "451 cannot look up host down.test now, try again later")
        self.assertEqual(conn.cmd("RCPT TO:<x@gone.test>"), "550 unknown host gone.test")
        self.assertEqual(conn.cmd("RCPT TO:<x@alias.test>"), "250 ok, its for <x@alias.test>")


if __name__ == "__main__":
    unittest.main()
