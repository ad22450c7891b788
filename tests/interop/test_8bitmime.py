"""8-bit text to peers with and without 8BITMIME: korvod1 declares BODY=8BITMIME to a peer
that offers it and sends the text unchanged; to one that does not it sends 7-bit text, each
8-bit MIME part in quoted-printable, which Python's email reads back to the same text; a
message whose structure it cannot follow goes only to the peer that takes 8-bit, and the
other recipient is reported in a notice. 7-bit text goes unchanged and undeclared to both."""

import email
import email.policy
import glob
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("KORVO_SOURCE_DIR", "."), "tests", "support"))

from remote_smtp import RemoteSmtp, free_port  # noqa: E402
sys.path.insert(0, os.path.join(os.environ.get("KORVO_SOURCE_DIR", "."), "tests", "integration"))
from remote_tree import RemoteTree, crlf  # noqa: E402

TEXT = "Grüße aus Köln, naïve café\nzweite Zeile = mit Gleichheitszeichen\n"

PLAIN = "From: alice@korvo.test\nSubject: ascii\n\nonly ascii here\n"
NO_MIME = "From: alice@korvo.test\nSubject: bare\n\n" + TEXT
MULTIPART = ("From: alice@korvo.test\nSubject: parts\nMIME-Version: 1.0\n"
             "Content-Type: multipart/mixed; boundary=\"b1\"\n\n"
             "preamble\n--b1\nContent-Type: text/plain; charset=utf-8\n"
             "Content-Transfer-Encoding: 8bit\n\n" + TEXT +
             "--b1\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n"
             "AAECAwQF\n--b1--\n")
BROKEN = ("From: alice@korvo.test\nSubject: broken\nMIME-Version: 1.0\n"
          "Content-Type: multipart/mixed\n\n--b1\n\n" + TEXT + "--b1--\n")


def wire(text):
    return crlf(text).encode("utf-8")


class EightBitTest(unittest.TestCase):
    def setUp(self):
        self.tree = RemoteTree()
        self.addCleanup(self.tree.cleanup)
        port = free_port("127.0.0.8")
        self.tree.hosts("127.0.0.8 eight.test", "127.0.0.9 seven.test", port=port)
        self.eight = RemoteSmtp("127.0.0.8", port).start()
        self.addCleanup(self.eight.stop)
        self.seven = RemoteSmtp("127.0.0.9", port, withhold=["8BITMIME"]).start()
        self.addCleanup(self.seven.stop)

    def queue_utf8(self, number, body):
        # The tree writes latin-1 text; the body file gets the UTF-8 bytes.
        entry = self.tree.queue(number, "<alice@korvo.test>", ["<x@eight.test>", "<y@seven.test>"],
                                "x\n")
        body_path = os.path.join(self.tree.spool, "D%03X%04X.SMD" % (5, number))
        with open(body_path, "wb") as f:
            f.write(wire(body))
        done = self.tree.run_agent(entry)
        self.assertEqual(done.returncode, 0, done.stderr)
        return entry

    def test_declared_or_converted(self):
        for number, body in enumerate([PLAIN, NO_MIME, MULTIPART], start=1):
            with self.subTest(body.split("Subject: ")[1].split("\n")[0]):
                entry = self.queue_utf8(number, body)
                self.assertFalse(os.path.exists(entry), self.tree.syslog())
                eight, seven = self.eight.messages[-1], self.seven.messages[-1]
                eight_bit = body != PLAIN
                self.assertEqual(eight["content"], wire(body))
                self.assertEqual(eight["mail_options"], ["BODY=8BITMIME"] if eight_bit else [])
                self.assertEqual(seven["mail_options"], [])
                self.assertTrue(all(b < 128 for b in seven["content"]), seven["content"])
                if not eight_bit:
                    self.assertEqual(seven["content"], wire(body))
                    continue
                got = email.message_from_bytes(seven["content"], policy=email.policy.default)
                sent = email.message_from_bytes(wire(body), policy=email.policy.default)
                self.assertEqual(got["Subject"], sent["Subject"])
                texts = [p for p in got.walk() if p.get_content_type() == "text/plain"]
                self.assertEqual(len(texts), 1)
                self.assertEqual(texts[0]["Content-Transfer-Encoding"], "quoted-printable")
                # The line end before a delimiter is the delimiter's: compare without it.
                self.assertEqual(texts[0].get_content().replace("\r\n", "\n").rstrip("\n"),
                                 TEXT.rstrip("\n"))
                for part in got.walk():
                    if part.get_content_type() == "application/octet-stream":
                        self.assertEqual(part.get_content(), b"\0\1\2\3\4\5")

    def test_unconvertible_goes_only_where_8bit_is_taken(self):
        entry = self.queue_utf8(9, BROKEN)
        self.assertFalse(os.path.exists(entry), self.tree.syslog())
        self.assertEqual([m["rcpt_tos"] for m in self.eight.messages], [["x@eight.test"]])
        self.assertEqual(self.eight.messages[0]["content"], wire(BROKEN))
        self.assertEqual(self.seven.messages, [])
        notices = []
        for path in glob.glob(os.path.join(self.tree.spool, "DBER*.GSE")):
            with open(path, "rb") as f:
                notices.append(f.read().decode("utf-8", "replace"))
        self.assertEqual(len(notices), 1, self.tree.syslog())
        self.assertIn("8-bit text not accepted: y@seven.test", notices[0])
        self.assertNotIn("x@eight.test", notices[0].split("Original message")[0])


if __name__ == "__main__":
    unittest.main()
