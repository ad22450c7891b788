"""The memory of domains that take mail over TLS: once remote.test's exchanger offered
STARTTLS with a certificate that verified, korvod1 never again sends it mail in the clear.
Peers after that which offer no STARTTLS, show a certificate that does not verify, or break
the handshake get nothing: the recipient waits. A certificate that did not verify teaches
nothing, so mail then still goes on as before."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("KORVO_SOURCE_DIR", "."), "tests", "support"))

from remote_smtp import Certificates, RemoteSmtp, free_port  # noqa: E402
from remote_tree import RemoteTree  # noqa: E402

BODY = "From: joe@far.test\nSubject: tls memory\n\nsome text\n"


class TlsMemoryTest(Certificates, unittest.TestCase):
    def setUp(self):
        self.cert, self.key = self.certificates["remote.test"]
        self.tree = RemoteTree()
        self.addCleanup(self.tree.cleanup)
        self.port = free_port("127.0.0.2")
        self.tree.hosts("127.0.0.2 remote.test", port=self.port)
        self.number = 0

    def peer(self, **kw):
        server = RemoteSmtp("127.0.0.2", self.port, **kw).start()
        self.addCleanup(server.stop)
        return server

    def send(self, trusted=True):
        """Queues one message to remote.test and runs the agent on it; True when the entry
        was finished."""
        self.number += 1
        entry = self.tree.queue(self.number, "<joe@far.test>", ["<r@remote.test>"], BODY)
        env = {"SSL_CERT_FILE": self.cert if trusted else os.devnull}
        done = self.tree.run_agent(entry, env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        return not os.path.exists(entry)

    def seen(self):
        return (self.tree.read("mail", "SPOOL", "TLSSEEN.TXT") or b"").decode()

    def test_a_domain_seen_with_verified_tls_never_gets_mail_in_the_clear(self):
        tls = self.peer(certificate=(self.cert, self.key))
        self.assertTrue(self.send(), self.tree.syslog())
        self.assertEqual(self.seen(), "remote.test\r\n")
        self.assertEqual(len(tls.messages), 1)
        tls.stop()
        cases = [
            ("no STARTTLS", {}, True),
            ("certificate not trusted", {"certificate": (self.cert, self.key)}, False),
            ("broken handshake", {"certificate": (self.cert, self.key), "broken_tls": True}, True),
        ]
        for name, kw, trusted in cases:
            with self.subTest(name):
                server = self.peer(**kw)
                self.assertFalse(self.send(trusted))
                self.assertEqual(server.messages, [])
                self.assertIn("remote.test takes mail over TLS only: its mail waits",
                              self.tree.syslog())
                server.stop()
        # A verified exchanger again takes the waiting mail; the file keeps one line.
        again = self.peer(certificate=(self.cert, self.key))
        self.assertTrue(self.send())
        self.assertEqual(len(again.messages), 1)
        self.assertEqual(self.seen(), "remote.test\r\n")

    def test_a_certificate_that_did_not_verify_teaches_nothing(self):
        first = self.peer(certificate=(self.cert, self.key))
        self.assertTrue(self.send(trusted=False))
        self.assertEqual(len(first.messages), 1)
        self.assertEqual(self.seen(), "")
        first.stop()
        clear = self.peer()
        self.assertTrue(self.send())
        self.assertEqual(len(clear.messages), 1)


if __name__ == "__main__":
    unittest.main()
