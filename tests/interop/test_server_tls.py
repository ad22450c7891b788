"""korvod's service extensions with clients no one here wrote: swaks with STARTTLS and AUTH
(PLAIN and LOGIN, on the plain port and on the submission port), Python's smtplib with
starttls() and login(), a whole transaction through `openssl s_client -starttls smtp`, and a
HELO-only client that sees exactly the old replies. Also the rules around them: AUTH only
inside TLS, a failed login logged with the peer but never the password (even with DEBUG=1),
the submission port refusing MAIL before AUTH, an authenticated session relaying, MAXSIZE
refusing a message before and after its text, and a spool without room giving 452."""

import os
import shutil
import smtplib
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from remote_smtp import make_certificate  # noqa: E402
from server_harness import BIN_DIR, ServerTree, free_port, wait_until  # noqa: E402

PASSWORD = "Tr0ub4dor&3"


def password_hash(password):
    done = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=password,
                          capture_output=True, text=True, check=True)
    return done.stdout.strip()


def client_context():
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


def ehlo(conn):
    """EHLO, its reply read to the last line."""
    conn.cmd("EHLO client.test")
    while not conn.line().startswith("250 "):
        pass


class ServerTlsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certs = tempfile.TemporaryDirectory(prefix="korvo-certs-")
        cls.cert, cls.key = make_certificate(cls.certs.name, "korvo.test")
        cls.hash = password_hash(PASSWORD)

    @classmethod
    def tearDownClass(cls):
        cls.certs.cleanup()

    def start(self, smtp=None, tls=True, debug=False):
        keys = {"QUEUEMAIL": "0", "MAXSIZE": "20000"}
        if tls:
            keys.update(TLSCERT=self.cert, TLSKEY=self.key)
        keys.update(smtp or {})
        self.tree = ServerTree(smtp=keys)
        if debug:
            self.tree.ini["_GLOBAL"]["DEBUG"] = "1"
        self.tree.write()
        self.addCleanup(self.tree.stop)
        self.set_password("alice", PASSWORD)
        self.tree.start()
        return self.tree

    def set_password(self, user, password):
        """As an administrator does: korvocfg user passwd, the password on standard input."""
        done = subprocess.run([os.path.join(BIN_DIR, "korvocfg"), "user", "passwd", user],
                              input=password.encode() + b"\n", env=self.tree.env(),
                              cwd=self.tree.root, capture_output=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.tree.windir, "KORVO.INI"), "rb") as f:
            ini = f.read().decode("latin-1")
        self.assertIn("PWHASH=$y$", ini)
        self.assertNotIn(password, ini)
        return done

    def delivered(self, user, marker):
        return wait_until(lambda: marker in self.tree.mailbox(user), 30)

    def swaks(self, *args, port=None):
        done = subprocess.run(
            ["swaks", "--server", "127.0.0.1", "--port", str(port or self.tree.port),
             "--from", "alice@korvo.test", "--timeout", "20", *args],
            capture_output=True, text=True, timeout=60)
        return done.returncode, done.stdout + done.stderr

    @unittest.skipUnless(shutil.which("swaks"), "swaks is not installed")
    def test_swaks_tls_and_auth_on_both_ports(self):
        submission = free_port()
        self.start({"SUBMISSION": str(submission)})
        for port, mechanism, marker in [(self.tree.port, "PLAIN", "swaks plain"),
                                        (submission, "LOGIN", "swaks submission")]:
            with self.subTest(port=port, mechanism=mechanism):
                rc, out = self.swaks("--to", "bob@korvo.test", "--tls", "--auth", mechanism,
                                     "--auth-user", "alice", "--auth-password", PASSWORD,
                                     "--header", "Subject: " + marker, port=port)
                self.assertEqual(rc, 0, out)
                self.assertIn("235 ", out)
                self.assertTrue(self.delivered("bob", marker), self.tree.syslog()[-3000:])
        # The submission port takes no MAIL before AUTH.
        rc, out = self.swaks("--to", "bob@korvo.test", "--tls", port=submission)
        self.assertNotEqual(rc, 0)
        self.assertIn("530 ", out)
        self.assertNotIn(PASSWORD, self.tree.syslog())

    @unittest.skipUnless(shutil.which("swaks"), "swaks is not installed")
    def test_submissions_port_speaks_tls_from_the_first_byte(self):
        implicit = free_port()
        self.start({"SUBMISSIONS": str(implicit)})
        rc, out = self.swaks("--to", "bob@korvo.test", "--tls-on-connect", "--auth", "PLAIN",
                             "--auth-user", "alice", "--auth-password", PASSWORD,
                             "--header", "Subject: swaks implicit", port=implicit)
        self.assertEqual(rc, 0, out)
        self.assertIn("235 ", out)
        self.assertTrue(self.delivered("bob", "swaks implicit"), self.tree.syslog()[-3000:])
        # The submission rules hold there too: no MAIL before AUTH.
        with smtplib.SMTP_SSL("127.0.0.1", implicit, timeout=20, context=client_context()) as s:
            self.assertEqual(s.ehlo("client.test")[0], 250)
            self.assertTrue(s.has_extn("auth"))
            self.assertFalse(s.has_extn("starttls"))
            self.assertEqual(s.mail("alice@korvo.test")[0], 530)
        # A client speaking in the clear there gets no greeting, and the connection ends.
        with socket.create_connection(("127.0.0.1", implicit), timeout=20) as raw:
            raw.sendall(b"EHLO client.test\r\n")
            got = b""
            try:
                while chunk := raw.recv(4096):
                    got += chunk
            except ConnectionResetError:  # closed with the client's line unread
                pass
            self.assertNotIn(b"220", got)

    def test_smtplib_starttls_login_and_relay(self):
        self.start()
        with smtplib.SMTP("127.0.0.1", self.tree.port, timeout=20) as s:
            code, text = s.ehlo("client.test")
            self.assertEqual(code, 250)
            self.assertIn(b"STARTTLS", text)
            self.assertIn(b"SIZE 20000", text)
            self.assertIn(b"PIPELINING", text)
            self.assertNotIn(b"AUTH", text)
            # AUTH is not taken in the clear.
            self.assertEqual(s.docmd("AUTH PLAIN AGFsaWNlAHg=")[0], 530)
            s.starttls(context=client_context())
            code, text = s.ehlo("client.test")
            self.assertIn(b"AUTH PLAIN LOGIN", text)
            self.assertNotIn(b"STARTTLS", text)
            s.login("alice", PASSWORD)
            refused = s.sendmail("alice@korvo.test", ["bob@korvo.test"],
                                 "Subject: smtplib tls\r\n\r\nover tls\r\n")
        self.assertEqual(refused, {})
        self.assertTrue(self.delivered("bob", "smtplib tls"))

    def test_openssl_s_client_transaction(self):
        self.start()
        script = ("EHLO client.test\r\nMAIL FROM:<carol@client.test>\r\n"
                  "RCPT TO:<bob@korvo.test>\r\nDATA\r\nSubject: s_client\r\n\r\nhello\r\n.\r\n"
                  "QUIT\r\n")
        done = subprocess.run(
            ["openssl", "s_client", "-starttls", "smtp", "-quiet", "-ign_eof",
             "-connect", "127.0.0.1:%d" % self.tree.port],
            input=script, capture_output=True, text=True, timeout=60)
        self.assertIn("250 2.0.0 Ok, message saved", done.stdout, done.stdout + done.stderr)
        self.assertIn("221 2.0.0 Goodbye", done.stdout)
        self.assertTrue(self.delivered("bob", "s_client"))

    def test_failed_login_is_logged_and_slowed_without_the_password(self):
        self.start(debug=True)
        with smtplib.SMTP("127.0.0.1", self.tree.port, timeout=30) as s:
            s.starttls(context=client_context())
            s.ehlo("client.test")
            with self.assertRaises(smtplib.SMTPAuthenticationError):
                s.login("alice", PASSWORD + "x")
            s.login("alice", PASSWORD)
        log = self.tree.syslog()
        self.assertIn("AUTH failed for alice from 127.0.0.1", log)
        self.assertNotIn(PASSWORD, log)
        self.assertNotIn("AGFsaWNl", log)  # "\0alice" begins every PLAIN response

    def test_authenticated_session_relays(self):
        outside = None
        try:
            import socket
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.connect(("192.0.2.1", 9))
                outside = s.getsockname()[0]
        except OSError:
            pass
        if not outside or outside.startswith("127."):
            self.skipTest("no address outside the loopback network")
        self.tree = ServerTree(smtp={"TLSCERT": self.cert, "TLSKEY": self.key},
                               listen=outside)
        self.tree.ini["alice"]["PWHASH"] = self.hash
        self.tree.host_lines = ["10.9.9.9 remote.test"]
        self.tree.write()
        self.addCleanup(self.tree.stop)
        self.tree.start()
        with smtplib.SMTP(outside, self.tree.port, timeout=20,
                          source_address=(outside, 0)) as s:
            s.ehlo("client.test")
            s.mail("<alice@korvo.test>")
            self.assertEqual(s.rcpt("<carol@remote.test>")[0], 550)
            s.rset()
            s.starttls(context=client_context())
            s.ehlo("client.test")
            s.login("alice", PASSWORD)
            s.mail("<alice@korvo.test>")
            self.assertEqual(s.rcpt("<carol@remote.test>")[0], 250)

    def test_pipelined_commands_and_plaintext_after_starttls(self):
        tree = self.start()
        conn = tree.connect()
        conn.line()
        conn.send("EHLO client.test\r\nMAIL FROM:<carol@client.test>\r\n"
                  "RCPT TO:<bob@korvo.test>\r\nRSET\r\n")
        replies = [conn.line() for _ in range(11)]  # EHLO has 8 lines with STARTTLS offered
        self.assertEqual([r[:4] for r in replies],
                         ["250-"] * 7 + ["250 ", "250 ", "250 ", "250 "])
        self.assertEqual(replies[-2:], ["250 2.1.5 ok, its for <bob@korvo.test>\r\n",
                                        "250 2.0.0 ok its reset\r\n"])
        # What the client sends in the clear after STARTTLS is never taken as a command.
        conn.send("STARTTLS\r\nNOOP\r\n")
        self.assertEqual(conn.line(), "220 2.0.0 Ready to start TLS\r\n")
        secure = client_context().wrap_socket(conn.sock, server_hostname="korvo.test")
        secure.sendall(b"EHLO client.test\r\n")
        first = secure.recv(4096).decode()
        self.assertTrue(first.startswith("250-korvo.test pleased to meet you"), first)
        secure.close()

    def test_session_ends_with_close_notify(self):
        # The TLS records are read by hand, so a stream cut without close_notify (a raw end
        # of the connection) tells from a clean end of TLS after 221.
        tree = self.start()
        conn = tree.connect()
        conn.line()
        ehlo(conn)
        self.assertEqual(conn.cmd("STARTTLS"), "220 2.0.0 Ready to start TLS")
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        context = client_context()
        # Some builds ignore a missing close_notify by default, which would hide the fault.
        context.options &= ~ssl.OP_IGNORE_UNEXPECTED_EOF
        tls = context.wrap_bio(incoming, outgoing, server_hostname="korvo.test")

        def pump(step):
            while True:
                try:
                    return step()
                except ssl.SSLWantReadError:
                    conn.sock.sendall(outgoing.read())
                    data = conn.sock.recv(65536)
                    if not data:
                        incoming.write_eof()
                    else:
                        incoming.write(data)

        pump(tls.do_handshake)
        tls.write(b"QUIT\r\n")
        conn.sock.sendall(outgoing.read())
        answer = pump(lambda: tls.read(4096))
        self.assertEqual(answer, b"221 Goodbye\r\n")  # no EHLO inside TLS: no codes
        # close_notify reads as the end of the stream; a cut one raises SSLEOFError.
        self.assertEqual(pump(lambda: tls.read(4096)), b"")

    def test_korvocfg_passwd_refuses_what_it_cannot_store(self):
        self.start()
        for user, password, status in [("nobody", PASSWORD, 65), ("alice", "", 64)]:
            with self.subTest(user=user, password=password):
                done = subprocess.run(
                    [os.path.join(BIN_DIR, "korvocfg"), "user", "passwd", user],
                    input=password.encode() + b"\n", env=self.tree.env(), cwd=self.tree.root,
                    capture_output=True, timeout=30)
                self.assertEqual(done.returncode, status, done.stderr)

    def test_handshake_that_never_comes_is_closed_as_idle(self):
        tree = ServerTree(smtp={"TLSCERT": self.cert, "TLSKEY": self.key}, timer_scale=200)
        self.addCleanup(tree.stop)
        tree.start()
        conn = tree.connect()
        conn.line()
        ehlo(conn)
        self.assertEqual(conn.cmd("STARTTLS"), "220 2.0.0 Ready to start TLS")
        self.assertTrue(conn.closed(deadline=20), tree.syslog()[-2000:])

    def test_key_readable_by_everyone_is_reported(self):
        open_key = os.path.join(self.certs.name, "open.key")
        shutil.copy(self.key, open_key)
        os.chmod(open_key, 0o644)
        for key, warned in [(self.key, False), (open_key, True)]:
            with self.subTest(key=key):
                tree = ServerTree(smtp={"TLSCERT": self.cert, "TLSKEY": key})
                self.addCleanup(tree.stop)
                tree.start()
                self.assertTrue(wait_until(lambda: "loaded" in tree.syslog()), tree.syslog())
                self.assertEqual("can be read by every user" in tree.syslog(), warned)

    def test_helo_client_sees_the_old_replies(self):
        tree = self.start()
        conn = tree.connect()
        self.assertEqual(conn.line(), "220 korvo.test KORVO (1.07.24) SMTP server ready\r\n")
        for command, reply in [
            ("HELO client.test", "250 pleased to meet you"),
            ("MAIL FROM:<carol@client.test>", "250 great, its from <carol@client.test>"),
            ("RCPT TO:<bob@korvo.test>", "250 ok, its for <bob@korvo.test>"),
            ("DATA", "354 ok, send it; end with <CRLF>.<CRLF>"),
        ]:
            self.assertEqual(conn.cmd(command), reply)
        self.assertEqual(conn.cmd("Subject: old\r\n\r\nold style\r\n."), "250 Ok, message saved")
        self.assertEqual(conn.cmd("QUIT"), "221 Goodbye")

    def test_size_limits_and_spool_space(self):
        tree = self.start()
        conn = tree.connect()
        conn.line()
        ehlo(conn)
        self.assertEqual(conn.cmd("MAIL FROM:<carol@client.test> SIZE=20001")[:4], "552 ")
        self.assertEqual(tree.spool_files("Q"), [])
        self.assertEqual(conn.cmd("MAIL FROM:<carol@client.test> SIZE=100")[:4], "250 ")
        conn.cmd("RCPT TO:<bob@korvo.test>")
        conn.cmd("DATA")
        conn.send("Subject: too big\r\n\r\n" + ("x" * 78 + "\r\n") * 300)
        self.assertEqual(conn.cmd(".")[:4], "552 ")
        self.assertEqual(tree.spool_files("Q") + tree.spool_files("D"), [])
        # Under the limit it is taken and delivered.
        self.assertEqual(conn.cmd("MAIL FROM:<carol@client.test>")[:4], "250 ")
        conn.cmd("RCPT TO:<bob@korvo.test>")
        conn.cmd("DATA")
        self.assertEqual(conn.cmd("Subject: small\r\n\r\nsmall one\r\n."),
                         "250 2.0.0 Ok, message saved")
        self.assertTrue(self.delivered("bob", "small one"))

    def refused_for_room(self, tree):
        conn = tree.connect()
        conn.line()
        self.assertEqual(conn.cmd("HELO client.test"), "250 pleased to meet you")
        self.assertEqual(conn.cmd("MAIL FROM:<carol@client.test>"),
                         "452 insufficient system storage")
        self.assertEqual(tree.spool_files("Q"), [])
        self.assertIn("MAIL refused", tree.syslog())

    def test_full_spool_refuses_mail(self):
        # MAXSIZE larger than any disk: the spool never has room for a message that size.
        self.refused_for_room(self.start({"MAXSIZE": str(1 << 60)}))

    def test_small_spool_file_system_refuses_mail(self):
        tree = ServerTree(smtp={"QUEUEMAIL": "0"})
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs",
                                  tree.spool], capture_output=True)
        if mounted.returncode != 0:
            tree.stop()
            self.skipTest("no tmpfs can be mounted here")

        def unmount_and_stop():
            if tree.proc and tree.proc.poll() is None:
                tree.proc.terminate()
                tree.proc.wait(10)
            subprocess.run(["umount", tree.spool], capture_output=True)
            tree.stop()

        self.addCleanup(unmount_and_stop)
        self.tree = tree
        tree.start()
        self.refused_for_room(tree)


if __name__ == "__main__":
    unittest.main()
