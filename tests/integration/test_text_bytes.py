"""The bytes of a text line, end to end: smtplib sends korvod lines holding a NUL and CRs
that end no line; the spool and the local mailbox keep them as sent, and the copy korvod1
relays to a real SMTP peer (aiosmtpd) carries only CR LF line ends with every line that
begins with "." doubled, so no stored sequence ends the peer's DATA early."""

import os
import smtplib
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from remote_smtp import RemoteSmtp, free_port  # noqa: E402
from server_harness import ServerTree  # noqa: E402

# (line as sent, as the mailbox holds it, as the peer must receive it)
LINES = [
    (b"A NUL:\x00:after", b"A NUL:\x00:after\n", b"A NUL:\x00:after\r\n"),
    (b"one\rtwo", b"one\rtwo\n", b"one\r\ntwo\r\n"),
    (b"cut\r.\rMAIL FROM:<evil@x>", b"cut\r.\rMAIL FROM:<evil@x>\n",
     b"cut\r\n.\r\nMAIL FROM:<evil@x>\r\n"),
    (b"ends in CR\r", b"ends in CR\r\n", b"ends in CR\r\n"),
    (b"last line", b"last line\n", b"last line\r\n"),
]


class TextBytes(unittest.TestCase):
    def setUp(self):
        self.peer = RemoteSmtp("127.0.0.2", free_port("127.0.0.2")).start()
        self.addCleanup(self.peer.stop)
        self.tree = ServerTree(smtp={"DIRECT": "1"})
        self.tree.host_lines = ["127.0.0.2 remote.test"]
        self.tree.write()
        self.addCleanup(self.tree.stop)
        self.tree.start()
        # korvod1's smtp service is the remote host's port (korvod listens on its own key).
        with open(os.path.join(self.tree.windir, "SERVICES"), "w") as f:
            f.write("smtp %d/tcp mail\n" % self.peer.port)

    def test_line_bytes_reach_spool_and_mailbox_and_the_wire_has_only_crlf(self):
        text = b"Subject: bytes\r\n\r\n" + b"".join(sent + b"\r\n" for sent, _, _ in LINES)
        with smtplib.SMTP("127.0.0.1", self.tree.port, timeout=30) as client:
            client.sendmail("s@client.test", ["alice", "far@remote.test"], text)
        [entry] = self.tree.spool_files("Q")
        with open(os.path.join(self.tree.spool, "D" + entry[1:]), "rb") as f:
            stored = f.read()
        for sent, _, _ in LINES:
            with self.subTest(spool=sent):
                self.assertIn(b"\r\n" + sent + b"\r\n", stored)

        done = subprocess.run([os.path.join(self.tree.bin_dir, "korvod1"), "-qr", "-x"],
                              env=self.tree.env(), capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.tree.users, "alice", "main.mbx"), "rb") as f:
            mailbox = f.read()
        self.assertEqual(len(self.peer.messages), 1, self.tree.syslog())
        wire = self.peer.messages[0]["content"]
        # aiosmtpd gives the text with its doubled dots taken out again.
        for sent, boxed, relayed in LINES:
            with self.subTest(line=sent):
                self.assertIn(b"\n" + boxed, mailbox)
                self.assertIn(b"\r\n" + relayed, wire)
        self.assertNotRegex(wire, rb"\r(?!\n)")
        self.assertTrue(wire.endswith(b"last line\r\n"), wire)


if __name__ == "__main__":
    unittest.main()
