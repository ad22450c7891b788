"""SMTPUTF8 on the way out: korvod1 declares SMTPUTF8 to a peer that offers it when an address
or a header field is in UTF-8; a peer that does not offer it gets domains in U-labels as their
A-labels, without SMTPUTF8, while an address whose local part is in UTF-8 is reported in a
notice and never sent; UTF-8 only in the header fields still goes to such a peer, as before."""

import glob
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("KORVO_SOURCE_DIR", "."), "tests", "support"))

from remote_smtp import RemoteSmtp, free_port  # noqa: E402
sys.path.insert(0, os.path.join(os.environ.get("KORVO_SOURCE_DIR", "."), "tests", "integration"))
from remote_tree import RemoteTree  # noqa: E402

BODY = "From: alice@korvo.test\nSubject: ascii\n\nhello\n"
UTF8_SUBJECT = "From: alice@korvo.test\nSubject: Grüße\n\nhello\n"


class Utf8Test(unittest.TestCase):
    def setUp(self):
        self.tree = RemoteTree()
        self.addCleanup(self.tree.cleanup)
        port = free_port("127.0.0.8")
        # münchen.test and bücher.test, as the stack's files name them.
        self.tree.hosts("127.0.0.8 utf8.test xn--bcher-kva.test", "127.0.0.9 plain.test",
                        "127.0.0.9 xn--mnchen-3ya.test", port=port)
        self.utf8 = RemoteSmtp("127.0.0.8", port).start()
        self.addCleanup(self.utf8.stop)
        self.plain = RemoteSmtp("127.0.0.9", port, withhold=["SMTPUTF8"]).start()
        self.addCleanup(self.plain.stop)

    def notices(self):
        texts = []
        for path in glob.glob(os.path.join(self.tree.spool, "DBER*.GSE")):
            with open(path, "rb") as f:
                texts.append(f.read().decode("utf-8", "replace"))
        return texts

    def run_cases(self, cases):
        """Each case: sender, recipients, body; then per peer the message it got as
        (mail_from, recipients taken, SMTPUTF8 declared), or None for no message."""
        for number, (sender, recipients, body, at_utf8, at_plain) in enumerate(cases, start=1):
            with self.subTest(number=number):
                counts = len(self.utf8.messages), len(self.plain.messages)
                entry = self.tree.queue(number, sender, recipients, body)
                done = self.tree.run_agent(entry)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertFalse(os.path.exists(entry), self.tree.syslog())
                for peer, before, expected in [(self.utf8, counts[0], at_utf8),
                                               (self.plain, counts[1], at_plain)]:
                    got = [(m["mail_from"], m["rcpt_tos"], "SMTPUTF8" in m["mail_options"])
                           for m in peer.messages[before:]]
                    self.assertEqual(got, [expected] if expected else [])

    def test_declared_where_offered_and_reported_where_not(self):
        self.run_cases([
            ("<jörg@korvo.test>", ["<x@utf8.test>", "<y@plain.test>"], BODY,
             ("jörg@korvo.test", ["x@utf8.test"], True), None),
            ("<alice@korvo.test>", ["<x@utf8.test>", "<y@plain.test>"], UTF8_SUBJECT,
             ("alice@korvo.test", ["x@utf8.test"], True),
             ("alice@korvo.test", ["y@plain.test"], False)),
            ("<alice@korvo.test>", ["<zoë@plain.test>", "<x@utf8.test>"], BODY,
             ("alice@korvo.test", ["x@utf8.test"], False), None),
        ])
        notices = self.notices()
        self.assertEqual(len(notices), 2, self.tree.syslog())
        lines = "".join(n.split("Original message")[0] for n in notices)
        self.assertIn("UTF-8 address not accepted: y@plain.test", lines)
        self.assertIn("UTF-8 address not accepted: zoë@plain.test", lines)
        self.assertIn("plain.test does not offer SMTPUTF8", self.tree.syslog())

    def test_domains_go_as_a_labels_to_a_peer_without_smtputf8(self):
        self.run_cases([
            ("<alice@korvo.test>", ["<y@münchen.test>", "<zoë@münchen.test>"], BODY,
             None, ("alice@korvo.test", ["y@xn--mnchen-3ya.test"], False)),
            ("<jörg@bücher.test>", ["<y@münchen.test>"], BODY, None, None),
            ("<bob@bücher.test>", ["<y@plain.test>", "<x@bücher.test>"], BODY,
             ("bob@bücher.test", ["x@bücher.test"], True),
             ("bob@xn--bcher-kva.test", ["y@plain.test"], False)),
        ])
        lines = "".join(n.split("Original message")[0] for n in self.notices())
        self.assertIn("UTF-8 address not accepted: zoë@münchen.test", lines)
        self.assertIn("UTF-8 address not accepted: y@münchen.test", lines)
        self.assertNotIn("y@plain.test", lines)


if __name__ == "__main__":
    unittest.main()
