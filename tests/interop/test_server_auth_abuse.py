"""Password guesses and forged senders against korvod, with smtplib: failed logins count per
client address across connections, so ten guesses over parallel connections lock that
address out of AUTH while another address logs in; and on the submission port a user who
logged in may send only as an address of their own (SENDERCHECK=0 turns that off)."""

import os
import smtplib
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from remote_smtp import make_certificate  # noqa: E402
from server_harness import ServerTree, free_port  # noqa: E402

PASSWORD = "c0rrect-h0rse"


def client_context():
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def login_once(port, source, password, user="alice"):
    """One AUTH PLAIN on a new connection from source; returns (code, reply, client)."""
    client = smtplib.SMTP("127.0.0.1", port, timeout=60, source_address=(source, 0))
    client.starttls(context=client_context())
    client.ehlo("client.test")
    client.user, client.password = user, password
    try:
        code, text = client.auth("PLAIN", client.auth_plain)
    except smtplib.SMTPAuthenticationError as e:
        code, text = e.smtp_code, e.smtp_error
    except smtplib.SMTPServerDisconnected:
        code, text = 0, b"closed"
    return code, text, client


class AuthAbuseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certs = tempfile.TemporaryDirectory(prefix="korvo-certs-")
        cls.cert, cls.key = make_certificate(cls.certs.name, "korvo.test")
        done = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=PASSWORD,
                              capture_output=True, text=True, check=True)
        cls.hash = done.stdout.strip()

    @classmethod
    def tearDownClass(cls):
        cls.certs.cleanup()

    def start(self, smtp=None, aliases=None):
        keys = {"TLSCERT": self.cert, "TLSKEY": self.key}
        keys.update(smtp or {})
        tree = ServerTree(smtp=keys, aliases=aliases)
        for user in ("alice", "bob"):
            tree.ini[user]["PWHASH"] = self.hash
        tree.ini["alice"]["MAILADDR"] = "Alice.Liddell@example.org"
        tree.write()
        self.addCleanup(tree.stop)
        tree.start()
        return tree

    def test_guesses_over_parallel_connections_lock_the_address_out(self):
        tree = self.start()
        results = []

        def guess(n):
            code, _, client = login_once(tree.port, "127.0.0.3", "guess%d" % n)
            results.append(code)
            client.close()

        threads = [threading.Thread(target=guess, args=(n,)) for n in range(10)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual(results, [535] * 10)
        # The right password no longer helps from that address; another address logs in.
        code, text, client = login_once(tree.port, "127.0.0.3", PASSWORD)
        self.assertEqual((code, text), (421, b"4.7.0 korvo.test too many failed logins, closing"))
        client.close()
        code, _, client = login_once(tree.port, "127.0.0.4", PASSWORD)
        self.assertEqual(code, 235)
        client.quit()
        log = tree.syslog()
        self.assertEqual(log.count("AUTH from 127.0.0.3 locked out for 300 s after 10 failures"),
                         1)
        self.assertIn("AUTH from 127.0.0.3 refused: locked out for", log)
        self.assertNotIn(PASSWORD, log)

    def test_submission_senders_must_be_the_users_own(self):
        submission = free_port()
        tree = self.start({"SUBMISSION": str(submission)},
                          aliases={"postmaster": "alice", "sales": "bob", "boss": "alice-boss"})
        cases = [
            ("alice@korvo.test", 250),
            ("ALICE-work@korvo.test", 250),
            ("alice.liddell@EXAMPLE.org", 250),  # MAILADDR
            ("postmaster@korvo.test", 250),
            ("boss@korvo.test", 250),
            ("bob@korvo.test", 553),
            ("sales@korvo.test", 553),
            ("alice@bank.example", 553),
            ("", 553),
        ]
        code, _, client = login_once(submission, "127.0.0.1", PASSWORD)
        self.assertEqual(code, 235)
        for sender, expected in cases:
            with self.subTest(sender):
                code, text = client.mail("<%s>" % sender)
                self.assertEqual(code, expected, text)
                if code == 553:
                    self.assertEqual(text, b"5.7.1 sender not owned by the authenticated user")
                client.rset()
        refused = client.sendmail("alice@korvo.test", ["bob@korvo.test"],
                                  "Subject: own\r\n\r\nx\r\n")
        self.assertEqual(refused, {})
        client.quit()
        self.assertIn("alice may not send as bob@korvo.test", tree.syslog())

    def test_sender_check_off(self):
        submission = free_port()
        tree = self.start({"SUBMISSION": str(submission), "SENDERCHECK": "0"})
        code, _, client = login_once(submission, "127.0.0.1", PASSWORD)
        self.assertEqual(code, 235)
        self.assertEqual(client.mail("<bob@korvo.test>")[0], 250)
        client.quit()
        self.assertNotIn("may not send as", tree.syslog())


if __name__ == "__main__":
    unittest.main()
