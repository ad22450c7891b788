"""korvod1 through a smarthost that requires STARTTLS and AUTH (aiosmtpd with a test
certificate made here and an authenticator): the message arrives byte for byte and the
password never reaches the log; a wrong password fails the session at AUTH until the run
limit gives the undeliverable notice; a password file others can read is refused; the
certificate must verify when GATETLS asks for it, while direct delivery takes STARTTLS
opportunistically, goes on encrypted when the certificate does not verify and in the clear on
a new connection when the handshake itself fails; after QUIT and 221 korvod1 ends TLS with
close_notify before it closes the connection."""

import base64
import os
import socket
import ssl
import sys
import tempfile
import threading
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


class TlsEndPeer:
    """One SMTP session with STARTTLS, spoken by hand so that the end of TLS shows: after 221
    the next read gives b"" when the client said close_notify, and fails with an SSL error
    (unexpected EOF) when it just closed the connection (suppress_ragged_eofs and OP_IGNORE_UNEXPECTED_EOF off)."""

    def __init__(self, host, port, cert, key):
        self.listener = socket.create_server((host, port))
        self.listener.settimeout(30)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        # Some builds ignore a missing close_notify by default, which would hide the fault.
        self.context.options &= ~ssl.OP_IGNORE_UNEXPECTED_EOF
        self.ending = None  # "close_notify" or "cut"
        self.messages = 0
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def stop(self):
        self.listener.close()
        self.thread.join(30)

    def serve(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        conn.settimeout(30)
        held = b""

        def line():
            nonlocal held
            while b"\n" not in held:
                chunk = conn.recv(4096)
                if not chunk:
                    raise EOFError
                held += chunk
            text, held = held.split(b"\n", 1)
            return text.rstrip(b"\r").decode("latin-1")

        try:
            conn.sendall(b"220 peer.test ESMTP\r\n")
            while True:
                verb = line().split(" ")[0].upper()
                if verb == "EHLO":
                    tls = isinstance(conn, ssl.SSLSocket)
                    conn.sendall(b"250 peer.test\r\n" if tls else
                                 b"250-peer.test\r\n250 STARTTLS\r\n")
                elif verb == "STARTTLS":
                    conn.sendall(b"220 go ahead\r\n")
                    conn = self.context.wrap_socket(conn, server_side=True,
                                                    suppress_ragged_eofs=False)
                elif verb == "DATA":
                    conn.sendall(b"354 go ahead\r\n")
                    while line() != ".":
                        pass
                    self.messages += 1
                    conn.sendall(b"250 queued\r\n")
                elif verb == "QUIT":
                    conn.sendall(b"221 bye\r\n")
                    try:
                        self.ending = "close_notify" if conn.recv(1) == b"" else "more bytes"
                    except (ssl.SSLError, ConnectionError):  # an unexpected EOF
                        self.ending = "cut"
                    return
                else:
                    conn.sendall(b"250 ok\r\n")
        except (OSError, EOFError):
            self.ending = "lost before QUIT"
        finally:
            conn.close()


class CloseNotifyTest(unittest.TestCase):
    def test_tls_ends_with_close_notify_after_quit(self):
        with tempfile.TemporaryDirectory(prefix="korvo-certs-") as certs:
            cert, key = make_certificate(certs, "remote.test")
            tree = RemoteTree()
            self.addCleanup(tree.cleanup)
            port = free_port("127.0.0.2")
            tree.hosts("127.0.0.2 remote.test", port=port)
            tree.set("_SMTP", "DIRECT", "1")
            peer = TlsEndPeer("127.0.0.2", port, cert, key)
            self.addCleanup(peer.stop)
            entry = tree.queue(1, "<joe@far.test>", ["<r1@remote.test>"], BODY)
            done = tree.run_agent(entry, env={"SSL_CERT_FILE": cert})
            self.assertEqual(done.returncode, 0, done.stderr)
            peer.thread.join(30)
            self.assertEqual(peer.messages, 1, tree.syslog())
            self.assertIn("TLS with remote.test", tree.syslog())
            self.assertEqual(peer.ending, "close_notify")


if __name__ == "__main__":
    unittest.main()
