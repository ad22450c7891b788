"""Outgoing mail signed with DKIM: korvocfg makes the key and prints the TXT record, korvod1
signs what it sends to a recording peer (directly and through GATE), and dkimpy (Debian's
python3-dkim) verifies the message the peer received against that record, for RSA and
Ed25519 keys. A From domain that is not ours goes unsigned, and a key that cannot be used is
reported by korvocfg check."""

import os
import re
import subprocess
import sys
import unittest

import dkim

sys.path.insert(0, os.path.join(os.environ.get("KORVO_SOURCE_DIR", "."), "tests", "support"))

from remote_smtp import RemoteSmtp, free_port  # noqa: E402
from remote_tree import RemoteTree  # noqa: E402

LONG_LINE = "z" * 1200  # goes out in two pieces, which the signature must cover as sent


def body(sender):
    return ("Received: from far.test by korvo.test\n"
            "From: Joe <SENDER>\n"
            "To: r1@remote.test\n"
            "Subject:   signed   mail\n"
            "Date: Sun, 03 Jan 2027 10:00:00 +0000\n"
            "Message-ID: <1@korvo.test>\n"
            "\n"
            "first line   with  blanks \n"
            ".leading dot\n"
            + LONG_LINE + "\n"
            "\n"
            "\n").replace("SENDER", sender)


class DkimSigningTest(unittest.TestCase):
    def setUp(self):
        self.tree = RemoteTree()
        self.addCleanup(self.tree.cleanup)
        self.port = free_port("127.0.0.2")
        self.tree.hosts("127.0.0.2 remote.test", port=self.port)
        self.server = RemoteSmtp("127.0.0.2", self.port).start()
        self.addCleanup(self.server.stop)

    def korvocfg(self, *args):
        program = os.path.join(os.environ["KORVO_BIN_DIR"], "korvocfg")
        return subprocess.run([program, *args], env=self.tree.env(), capture_output=True,
                              timeout=60, text=True)

    def keygen(self, *args):
        made = self.korvocfg("dkim", "keygen", *args)
        self.assertEqual(made.returncode, 0, made.stderr)
        record = re.fullmatch(r'(\S+)\. IN TXT "(v=DKIM1; k=\w+; p=[A-Za-z0-9+/=]+)"\n',
                              made.stdout)
        self.assertIsNotNone(record, made.stdout)
        return record.group(1), record.group(2).encode()

    def send(self, number, sender, recipient):
        entry = self.tree.queue(number, "<%s>" % sender, ["<%s>" % recipient], body(sender))
        done = self.tree.run_agent(entry)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(self.server.messages), number, self.tree.syslog())
        return self.server.messages[-1]["content"]

    def verifies(self, content, name, record):
        def dns(query, timeout=5):
            return record if query.decode().rstrip(".") == name else None
        return dkim.verify(content, dnsfunc=dns)

    def test_signatures_verify_for_each_key_kind(self):
        for number, (kind, args, algorithm) in enumerate(
                [("rsa", [], b"rsa-sha256"), ("ed25519", ["--ed25519"], b"ed25519-sha256")],
                start=1):
            with self.subTest(kind=kind):
                name, record = self.keygen(*args, "sel%d" % number)
                self.assertEqual(name, "sel%d._domainkey.korvo.test" % number)
                key = os.path.join(self.tree.cfg, "sel%d.dkim" % number)
                self.assertEqual(os.stat(key).st_mode & 0o777, 0o600)
                content = self.send(number, "joe@korvo.test", "r1@remote.test")
                self.assertTrue(content.startswith(b"DKIM-Signature: v=1; a=" + algorithm),
                                content[:200])
                self.assertTrue(self.verifies(content, name, record), content[:600])
                # A changed byte of the body no longer verifies.
                self.assertFalse(self.verifies(content.replace(b"first", b"First"), name,
                                               record))
                os.remove(key)

    def test_mail_through_the_gateway_is_signed_and_foreign_senders_are_not(self):
        self.tree.set("_SMTP", "DIRECT", "0")
        self.tree.set("_SMTP", "GATE", "remote.test")
        name, record = self.keygen("gw")
        content = self.send(1, "joe@korvo.test", "u@nowhere.invalid")
        self.assertTrue(self.verifies(content, name, record))
        # A subdomain of the signing domain is signed too; another domain is not.
        self.assertTrue(self.verifies(self.send(2, "joe@mail.korvo.test", "u@nowhere.invalid"),
                                      name, record))
        foreign = self.send(3, "joe@far.test", "u@nowhere.invalid")
        self.assertNotIn(b"DKIM-Signature", foreign)
        self.assertIn("not signed: From domain far.test", self.tree.syslog())

    def test_an_8bit_message_converted_for_a_peer_without_8bitmime_verifies(self):
        self.server.stop()
        self.server = RemoteSmtp("127.0.0.2", self.port, withhold=("8BITMIME",)).start()
        name, record = self.keygen("qp")
        text = ("From: Joe <joe@korvo.test>\nTo: r1@remote.test\nSubject: 8-bit\n"
                "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
                "Content-Transfer-Encoding: 8bit\n\nGr\u00fc\u00dfe aus K\u00f6ln\n")
        entry = self.tree.queue(1, "<joe@korvo.test>", ["<r1@remote.test>"], text)
        self.assertEqual(self.tree.run_agent(entry).returncode, 0)
        self.assertEqual(len(self.server.messages), 1, self.tree.syslog())
        content = self.server.messages[0]["content"]
        self.assertIn(b"quoted-printable", content)
        self.assertTrue(all(b < 0x80 for b in content), content)
        self.assertTrue(self.verifies(content, name, record), content)

    def test_check_reports_a_key_that_cannot_be_used(self):
        self.assertEqual(self.korvocfg("check").returncode, 0)
        bad = os.path.join(self.tree.cfg, "bad.pem")
        with open(bad, "w") as f:
            f.write("not a key\n")
        for keys, finding in [({"DKIMKEY": bad, "DKIMSELECTOR": "s"}, "not a PEM private key"),
                              ({"DKIMKEY": bad}, "DKIMSELECTOR is not")]:
            with self.subTest(keys=keys):
                self.tree.ini["_SMTP"] = dict(keys)
                self.tree.write()
                checked = self.korvocfg("check")
                self.assertEqual(checked.returncode, 65)
                self.assertIn(finding, checked.stdout)
        # The agent still sends, unsigned, and says why once.
        content = self.send(1, "joe@korvo.test", "r1@remote.test")
        self.assertNotIn(b"DKIM-Signature", content)
        self.assertIn("mail goes unsigned", self.tree.syslog())


if __name__ == "__main__":
    unittest.main()
