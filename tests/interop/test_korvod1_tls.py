"""korvod1 through a smarthost that requires STARTTLS and AUTH (aiosmtpd with a test
certificate made here and an authenticator): the message arrives byte for byte and the
password never reaches the log; a wrong password fails the session at AUTH until the run
limit gives the undeliverable notice; a password file others can read is refused; the
certificate must verify when GATETLS asks for it, while direct delivery takes STARTTLS
opportunistically, goes on encrypted when the certificate does not verify and in the clear on
a new connection when the handshake itself fails."""

import base64
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.environ.get("KORVO_SOURCE_DIR", "."), "tests", "support"))

from remote_smtp import RemoteSmtp, free_port, make_certificate  # noqa: E402
from remote_tree import RemoteTree, crlf  # noqa: E402

BODY = ("From: joe@far.test\n"
        "Subject: over tls\n"
        "\n"
        "first line\n"
        "..two dots\n"
        + "z" * 300 + "\n"
        "last line\n")
PASSWORD = "s3cret-Pa55"


class GatewayTlsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certs = tempfile.TemporaryDirectory(prefix="korvo-certs-")
        cls.cert, cls.key = make_certificate(cls.certs.name)

    @classmethod
    def tearDownClass(cls):
        cls.certs.cleanup()

    def setUp(self):
        self.tree = RemoteTree()
        self.addCleanup(self.tree.cleanup)
        self.port = free_port("127.0.0.2")
        self.tree.hosts("127.0.0.2 remote.test", port=self.port)
        self.password_file = os.path.join(self.tree.root, "gate.pass")
        self.write_password(PASSWORD)
        for key, value in {"DIRECT": "0", "GATE": "remote.test", "GATETLS": "1",
                           "GATEUSER": "joe", "GATEPASSFILE": self.password_file}.items():
            self.tree.set("_SMTP", key, value)
        self.trusted = {"SSL_CERT_FILE": self.cert}

    def write_password(self, password, mode=0o600):
        with open(self.password_file, "w") as f:
            f.write(password + "\n")
        os.chmod(self.password_file, mode)

    def smarthost(self):
        server = RemoteSmtp("127.0.0.2", self.port, certificate=(self.cert, self.key),
                            require_tls=True, logins={"joe": PASSWORD}).start()
        self.addCleanup(server.stop)
        return server

    def run_entry(self, number=1, tries=None, env=None, recipient="<u@nowhere.invalid>"):
        entry = self.tree.queue(number, "<joe@far.test>", [recipient], BODY, tries=tries)
        done = self.tree.run_agent(entry, env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        return entry

    def assert_password_not_logged(self):
        log = self.tree.syslog()
        self.assertNotIn(PASSWORD, log)
        token = base64.b64encode(b"\0joe\0" + PASSWORD.encode()).decode()
        self.assertNotIn(token, log)
        self.assertNotIn(base64.b64encode(PASSWORD.encode()).decode(), log)

    def test_message_goes_through_tls_and_auth_byte_for_byte(self):
        server = self.smarthost()
        entry = self.run_entry(env=self.trusted)
        self.assertEqual(len(server.messages), 1, self.tree.syslog())
        self.assertEqual(server.messages[0]["content"], crlf(BODY).encode())
        self.assertEqual(server.messages[0]["rcpt_tos"], ["u@nowhere.invalid"])
        self.assertEqual(server.auth_attempts, [("PLAIN", "joe", PASSWORD, True)])
        self.assertFalse(os.path.exists(entry))
        log = self.tree.syslog()
        self.assertIn("TLS with remote.test: TLS", log)
        self.assertIn('OUT> "AUTH PLAIN ****"', log)
        self.assertNotIn("not verified", log)
        self.assert_password_not_logged()

    def test_wrong_password_fails_at_auth_and_gives_the_notice_at_the_limit(self):
        server = self.smarthost()
        self.write_password("wrong-one")
        first = self.run_entry(1, env=self.trusted)
        self.assertEqual(self.tree.entry_lines(first)[1], "T1")
        # On the scaled clock the reply timer may run out while the server holds back its
        # refusal, and the agent then lets the host wait: that wait is not this case's.
        hostwait = os.path.join(self.tree.spool, "HOSTWAIT.TXT")
        if os.path.exists(hostwait):
            os.remove(hostwait)
        last = self.run_entry(2, tries=21, env=self.trusted)
        self.assertFalse(os.path.exists(last))
        self.assertEqual(server.messages, [])
        self.assertEqual(len(server.auth_attempts), 2)
        log = self.tree.syslog()
        self.assertIn("[E] AUTH with remote.test refused for joe", log)
        self.assertIn("Delivery to remote.test failed - 107", log)
        notices = [n for n in os.listdir(self.tree.spool) if n.upper().startswith("DBER")]
        self.assertEqual(len(notices), 1, os.listdir(self.tree.spool))
        notice = self.tree.read("mail", "SPOOL", notices[0]).decode("latin-1")
        self.assertIn("Delivery failed 20 attempts: u@nowhere.invalid", notice)

    def test_refusals_before_any_secret_is_sent(self):
        cases = [
            # A password file that others can read is not used.
            ("mode", {"mode": 0o644}, self.trusted,
             "password file %s can be read or written by others" % "{file}", 107),
            # Required TLS: a certificate the system does not trust ends the session.
            ("untrusted", {}, {"SSL_CERT_FILE": os.devnull},
             "[E] TLS with remote.test failed: certificate not verified", 106),
        ]
        server = self.smarthost()
        for number, (name, password, env, logged, code) in enumerate(cases, start=1):
            with self.subTest(name):
                self.write_password(PASSWORD, **password)
                entry = self.run_entry(number, env=env)
                self.assertEqual(self.tree.entry_lines(entry)[1], "T1")
                log = self.tree.syslog()
                self.assertIn(logged.format(file=self.password_file), log)
                self.assertIn("Delivery to remote.test failed - %d" % code, log)
        self.assertEqual(server.auth_attempts, [])
        self.assertEqual(server.messages, [])

    def test_gateway_given_as_an_address_must_be_named_by_the_certificate(self):
        # GATE names an address: only a certificate with that IP address entry will do; one
        # for another name, trusted as it is, gets neither the password nor the message.
        self.tree.set("_SMTP", "GATE", "127.0.0.2")
        with_ip = make_certificate(self.certs.name, ip="127.0.0.2")
        for number, (certificate, delivered) in enumerate([((self.cert, self.key), False),
                                                          (with_ip, True)], start=1):
            with self.subTest(delivered=delivered):
                server = RemoteSmtp("127.0.0.2", self.port, certificate=certificate,
                                    require_tls=True, logins={"joe": PASSWORD}).start()
                try:
                    entry = self.run_entry(number, env={"SSL_CERT_FILE": certificate[0]})
                finally:
                    server.stop()
                log = self.tree.syslog()
                self.assertEqual(len(server.messages), 1 if delivered else 0, log)
                self.assertEqual(len(server.auth_attempts), 1 if delivered else 0)
                self.assertEqual(os.path.exists(entry), not delivered)
        self.assertIn("[E] TLS with 127.0.0.2 failed: certificate not verified", log)

    def test_direct_delivery_takes_starttls_without_verifying(self):
        server = RemoteSmtp("127.0.0.2", self.port, certificate=(self.cert, self.key),
                            require_tls=True).start()
        self.addCleanup(server.stop)
        self.tree.set("_SMTP", "DIRECT", "1")
        self.tree.set("_SMTP", "GATE", "")
        entry = self.run_entry(recipient="<r1@remote.test>", env={"SSL_CERT_FILE": os.devnull})
        self.assertFalse(os.path.exists(entry), self.tree.syslog())
        self.assertEqual(server.messages[0]["content"], crlf(BODY).encode())
        log = self.tree.syslog()
        self.assertIn("TLS certificate of remote.test not verified", log)
        self.assertNotIn('OUT> "AUTH', log)

    def test_direct_delivery_goes_on_in_the_clear_when_the_handshake_fails(self):
        server = RemoteSmtp("127.0.0.2", self.port, certificate=(self.cert, self.key),
                            broken_tls=True).start()
        self.addCleanup(server.stop)
        self.tree.set("_SMTP", "DIRECT", "1")
        self.tree.set("_SMTP", "GATE", "")
        entry = self.run_entry(recipient="<r1@remote.test>", env=self.trusted)
        self.assertFalse(os.path.exists(entry), self.tree.syslog())
        self.assertEqual(server.messages[0]["content"], crlf(BODY).encode())
        log = self.tree.syslog()
        self.assertIn("[E] TLS with remote.test failed", log)
        self.assertIn("TLS with remote.test failed: connecting again without TLS", log)
        self.assertEqual(log.count('OUT> "STARTTLS"'), 1)


if __name__ == "__main__":
    unittest.main()
