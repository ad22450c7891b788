"""The verdicts korvod stores on mail from outside: a scripted name server on loopback
publishes SPF, DKIM and DMARC records, smtplib sends from 127.0.0.2 (which the test knob
KORVO_TEST_OUTSIDE makes count as an outside client) and dkimpy signs as the sending domain.
The stored message is read with Python's email and its Authentication-Results field with
authres (RFC 8601). A sender outside its domain's SPF gets spf=fail; RSA and Ed25519
signatures by the From domain pass; a p=reject failure is refused only with DMARCREJECT=1; a
name server failure gives temperror and no refusal; a field the sender wrote in this host's
name is dropped; loopback mail gets no field."""

import email
import os
import smtplib
import sys
import unittest

import authres
import dkim

sys.path.insert(0, os.path.join(os.environ.get("KORVO_SOURCE_DIR", "."), "tests", "support"))
from dkim_keys import ed25519_key, rsa_key  # noqa: E402
from name_server import SERVFAIL, ScriptedNameServer  # noqa: E402
sys.path.insert(0, os.path.join(os.environ.get("KORVO_SOURCE_DIR", "."), "tests", "integration"))
from server_harness import LOCAL_NAME, ServerTree, wait_until  # noqa: E402

OUTSIDE = "127.0.0.2"
RSA_PEM, RSA_P = rsa_key()
ED_SEED, ED_P = ed25519_key()

ZONE = {
    # Sends only from 127.0.0.9: mail from 127.0.0.2 fails SPF.
    "out.test": {"TXT": ["v=spf1 ip4:127.0.0.9 -all"]},
    "_dmarc.out.test": {"TXT": ["v=DMARC1; p=reject"]},
    # The same, but the policy is asked for on none of the domain's mail.
    "trial.test": {"TXT": ["v=spf1 ip4:127.0.0.9 -all"]},
    "_dmarc.trial.test": {"TXT": ["v=DMARC1; p=reject; pct=0"]},
    "good.test": {"TXT": ["v=spf1 ip4:127.0.0.0/29 -all"]},
    "_dmarc.good.test": {"TXT": ["v=DMARC1; p=reject"]},
    "rsa._domainkey.good.test": {"TXT": ["v=DKIM1; k=rsa; p=" + RSA_P]},
    "ed._domainkey.good.test": {"TXT": ["v=DKIM1; k=ed25519; p=" + ED_P]},
    # Another domain's SPF passes the client, so only DKIM can align for good.test.
    "bulk.test": {"TXT": ["v=spf1 ip4:127.0.0.2 -all"]},
    "down.test": {"rcode": SERVFAIL},
    "_dmarc.down.test": {"rcode": SERVFAIL},
    "helo.test": {"TXT": ["v=spf1 ip4:127.0.0.2 -all"]},
    # Macros: the client's address and the sender's local part name the host asked for.
    "macro.test": {"TXT": ["v=spf1 exists:%{ir}.%{v}.%{l}.allow.test -all"]},
    "2.0.0.127.in-addr.a.allow.test": {"A": ["127.0.0.99"]},
    # The client's reverse name leads back to it, under the domain.
    "ptr.test": {"TXT": ["v=spf1 ptr -all"]},
    "2.0.0.127.in-addr.arpa": {"PTR": ["mx.ptr.test"]},
    "mx.ptr.test": {"A": ["127.0.0.2"]},
}


def message(sender, subject, body="Hello there.\r\n"):
    return ("From: Sender <%s>\r\nTo: alice@%s\r\nSubject: %s\r\n"
            "Message-ID: <%s@test>\r\n\r\n%s" % (sender, LOCAL_NAME, subject, subject, body)).encode()


def signed(text, selector):
    key = RSA_PEM if selector == b"rsa" else ED_SEED
    algorithm = b"rsa-sha256" if selector == b"rsa" else b"ed25519-sha256"
    return dkim.sign(text, selector, b"good.test", key, signature_algorithm=algorithm,
                     include_headers=[b"from", b"to", b"subject", b"message-id"]) + text


class AuthResultsTest(unittest.TestCase):
    def start(self, dmarc_reject, **smtp):
        self.dns = ScriptedNameServer(ZONE).start()
        self.addCleanup(self.dns.stop)
        self.tree = ServerTree(smtp=dict(smtp, DMARCREJECT=str(dmarc_reject)))
        self.addCleanup(self.tree.stop)
        self.tree.extra_env.update(KORVO_RESOLVER=self.dns.resolver, KORVO_TEST_OUTSIDE=OUTSIDE)
        self.tree.start()

    def send(self, sender, text, source=OUTSIDE, helo="client.test"):
        """Sends text; the stored message, or the refusal's (code, reply)."""
        before = set(self.tree.spool_files("D"))
        with smtplib.SMTP("127.0.0.1", self.tree.port, local_hostname=helo,
                          source_address=(source, 0), timeout=30) as smtp:
            try:
                smtp.sendmail(sender, ["alice@" + LOCAL_NAME], text)
            except smtplib.SMTPDataError as refused:
                return refused.smtp_code, refused.smtp_error.decode()
        new = []
        self.assertTrue(wait_until(lambda: new.extend(set(self.tree.spool_files("D")) - before)
                                   or new, 10))
        self.raw = self.tree.read_spool(new[0])
        return email.message_from_string(self.raw)

    def verdicts(self, stored):
        """The one Authentication-Results field, parsed: {method: (result, properties)}."""
        fields = stored.get_all("Authentication-Results")
        self.assertEqual(len(fields), 1)
        # Right after this server's Received line.
        self.assertEqual([k for k, _ in stored.items()][:2], ["Received", "Authentication-Results"])
        parsed = authres.AuthenticationResultsHeader.parse_value(" ".join(fields[0].split()))
        self.assertEqual(parsed.authserv_id, LOCAL_NAME)
        out = {}
        for r in parsed.results:
            out.setdefault(r.method, []).append(
                (r.result, {"%s.%s" % (p.type, p.name): p.value for p in r.properties}))
        return out

    def test_verdicts_are_stored(self):
        self.start(dmarc_reject=0)
        # sender, text, helo, expected {method: [results]}, properties to check
        cases = [
            # What the sender claims in a field of this host's name is not kept.
            ("x@out.test", b"Authentication-Results: " + LOCAL_NAME.encode() +
             b"; spf=pass; dmarc=pass\r\n" + message("x@out.test", "spf-fail"), "client.test",
             {"spf": ["fail"], "dkim": ["none"], "dmarc": ["fail"]},
             {"spf": {"smtp.mailfrom": "out.test"}, "dmarc": {"header.from": "out.test"}}),
            ("a@bulk.test", signed(message("a@good.test", "rsa-signed"), b"rsa"), "client.test",
             {"spf": ["pass"], "dkim": ["pass"], "dmarc": ["pass"]},
             {"dkim": {"header.d": "good.test", "header.s": "rsa"}}),
            ("a@good.test", signed(message("a@good.test", "ed-signed"), b"ed"), "client.test",
             {"spf": ["pass"], "dkim": ["pass"], "dmarc": ["pass"]},
             {"dkim": {"header.s": "ed"}}),
            # The body changed after signing: SPF of another domain cannot save DMARC.
            ("a@bulk.test", signed(message("a@good.test", "changed"), b"rsa")
             .replace(b"Hello there", b"Hello world"), "client.test",
             {"spf": ["pass"], "dkim": ["fail"], "dmarc": ["fail"]}, {}),
            ("a@down.test", message("a@down.test", "servfail"), "client.test",
             {"spf": ["temperror"], "dkim": ["none"], "dmarc": ["temperror"]}, {}),
            ("a@macro.test", message("a@macro.test", "macro"), "client.test",
             {"spf": ["pass"], "dkim": ["none"], "dmarc": ["none"]}, {}),
            ("b@macro.test", message("b@macro.test", "macro-other"), "client.test",
             {"spf": ["fail"], "dkim": ["none"], "dmarc": ["none"]}, {}),
            ("a@ptr.test", message("a@ptr.test", "ptr"), "client.test",
             {"spf": ["pass"], "dkim": ["none"], "dmarc": ["none"]}, {}),
            # The null sender is checked by its HELO name.
            ("", message("postmaster@helo.test", "bounce"), "helo.test",
             {"spf": ["pass"], "dkim": ["none"], "dmarc": ["none"]},
             {"spf": {"smtp.helo": "helo.test"}}),
        ]
        for sender, text, helo, results, properties in cases:
            with self.subTest(subject=text.split(b"Subject: ")[1].split(b"\r")[0]):
                stored = self.send(sender, text, helo=helo)
                found = self.verdicts(stored)
                self.assertEqual({m: [r for r, _ in v] for m, v in found.items()}, results)
                for method, wanted in properties.items():
                    self.assertLessEqual(wanted.items(), found[method][0][1].items())
        # The signed text is stored whole after the inserted field.
        text = signed(message("a@good.test", "whole"), b"rsa")
        stored = self.send("a@good.test", text)
        self.assertTrue(self.raw.endswith("\r\n" + text.decode()), self.raw)
        # Mail from loopback is this site's own: nothing is added.
        stored = self.send("x@out.test", message("x@out.test", "local"), source="127.0.0.1")
        self.assertIsNone(stored.get("Authentication-Results"))

    def test_reject_policy_refuses_only_when_asked(self):
        self.start(dmarc_reject=1)
        code, reply = self.send("x@out.test", message("x@out.test", "refused"))
        self.assertEqual(code, 550)
        self.assertIn("5.7.1", reply)
        self.assertIn("out.test", reply)
        self.assertIn("DMARC of out.test fails", self.tree.output())
        # Nothing of the refused message stays in the spool.
        self.assertEqual(self.tree.spool_files("Q"), [])
        # A failure of the name server is no reason to refuse; a pass is stored as ever; a
        # failure outside the share pct= names is stored as a failure.
        for sender, text, dmarc in [
            ("a@down.test", message("a@down.test", "servfail"), "temperror"),
            ("x@trial.test", message("x@trial.test", "trial"), "fail"),
            ("a@good.test", signed(message("a@good.test", "signed"), b"rsa"), "pass"),
        ]:
            stored = self.send(sender, text)
            self.assertEqual(self.verdicts(stored)["dmarc"][0][0], dmarc)

    def test_a_message_too_large_to_check_is_stored_unchecked(self):
        # The check holds the whole text: past its bound (64 MiB) the message is stored as it
        # came, without a field, and logged, even where MAXSIZE sets no bound of its own.
        self.start(dmarc_reject=1, MAXSIZE="0")
        line = b"x" * 998 + b"\r\n"  # the longest line; the text passes the bound by 100 KB
        lines = 64 * 1024 * 1024 // len(line) + 100
        text = message("x@out.test", "large", body=(line * lines).decode())
        stored = self.send("x@out.test", text)
        self.assertIsInstance(stored, email.message.Message, stored)
        self.assertIsNone(stored.get("Authentication-Results"))
        self.assertTrue(self.raw.endswith("\r\n" + text.decode()))
        self.assertRegex(self.tree.output(), r"stored unchecked: larger than 67108864")


if __name__ == "__main__":
    unittest.main()
