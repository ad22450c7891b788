"""korvo1 sending a file from its command line, headless and without a display: the message
is queued, sent at once by the delivery engine into three local mailboxes, and the program
ends; a remote recipient goes to a real SMTP server, also through a gateway that requires
STARTTLS and AUTH. The stored messages are read back with Python's mailbox and email
modules."""
import email
import email.policy
import mailbox
import os
import shutil
import socket
import subprocess
import tempfile
import sys
import unittest

from aiosmtpd.controller import Controller

sys.path.insert(0, os.path.join(os.environ.get("KORVO_SOURCE_DIR", "."), "tests", "support"))
from remote_smtp import RemoteSmtp, make_certificate  # noqa: E402
from tree_files import program_env  # noqa: E402
from waits import free_port  # noqa: E402

BIN = os.environ.get("KORVO_BIN_DIR", "")
USERS = ["alice", "joe", "ann", "bob"]
PEER_ADDRESS = "127.0.0.2"  # remote.test: a loopback address that is not this host's


class KeepingPeer:
    """A real SMTP server that keeps what it was sent."""

    def __init__(self):
        self.messages = []

    async def handle_DATA(self, server, session, envelope):
        self.messages.append((envelope.mail_from, list(envelope.rcpt_tos), envelope.content))
        return "250 message accepted"


class ClientTree:
    """A temporary windows directory and mail tree for one run of korvo1."""

    def __init__(self, smtp_port=25):
        self.root = tempfile.mkdtemp(prefix="korvo-client-")
        self.windir = os.path.join(self.root, "windows")
        self.mail = os.path.join(self.root, "mail")
        for sub in ("SPOOL", "users", "CFG"):
            os.makedirs(os.path.join(self.mail, sub))
        os.makedirs(self.windir)
        for private in ("run", "xdg"):
            os.makedirs(os.path.join(self.root, private), mode=0o700)
        ini = ["[_GLOBAL]", "MAILDIR=" + self.mail, "[_MAIL]", "USERID=alice"]
        for user in USERS:
            os.makedirs(os.path.join(self.mail, "users", user))
            ini += ["[%s]" % user, "MAILADDR=%s@localhost" % user, "OPT_SIG=0"]
        self.write(os.path.join(self.windir, "KORVO.INI"), "\r\n".join(ini) + "\r\n")
        self.write(os.path.join(self.mail, "CFG", "USERS.SYS"), "\r\n".join(USERS) + "\r\n")
        self.write(os.path.join(self.windir, "HOSTS"),
                   "127.0.0.1 localhost\n%s remote.test\n127.0.0.1 %s\n"
                   % (PEER_ADDRESS, socket.gethostname()))
        self.write(os.path.join(self.windir, "SERVICES"), "smtp %d/tcp mail\n" % smtp_port)
        self.write(os.path.join(self.windir, "PROTOCOL"), "ip 0 IP\ntcp 6 TCP\n")

    @staticmethod
    def write(path, text):
        with open(path, "wb") as f:
            f.write(text.encode())

    def env(self):
        return program_env(self.root, self.windir, hostname=None)  # the machine's own name

    def mailbox_path(self, user):
        return os.path.join(self.mail, "users", user, "main.mbx")

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class SendFromCommandLine(unittest.TestCase):
    def setUp(self):
        self.port = free_port(PEER_ADDRESS)
        self.tree = ClientTree(self.port)

    def tearDown(self):
        self.tree.cleanup()

    def run_client(self, args):
        return subprocess.run([os.path.join(BIN, "korvo1")] + args, cwd=self.tree.root,
                              env=self.tree.env(), capture_output=True, timeout=60)

    def test_file_reaches_three_mailboxes_and_program_ends(self):
        note = os.path.join(self.tree.root, "note.txt")
        self.tree.write(note, "Dear all,\r\nthe meeting moves to Friday.\r\n")
        # The path holds a "-" (korvo-client-...): it still arrives as one value.
        done = self.run_client(["-t", "joe", "-c", "ann", "-b", "bob", "-s", "Hello world",
                                "-f", note])
        self.assertEqual(done.returncode, 0, done.stderr)
        for user in ("joe", "ann", "bob"):
            box = mailbox.mbox(self.tree.mailbox_path(user), create=False)
            messages = list(box)
            box.close()
            self.assertEqual(len(messages), 1, user)
            msg = email.message_from_bytes(messages[0].as_bytes(), policy=email.policy.compat32)
            self.assertEqual(msg["Subject"], "Hello world")
            self.assertIn("alice@localhost", msg["From"])
            # Bare names are written with the sender's mail domain.
            self.assertEqual(msg["To"].strip(), "joe@localhost")
            self.assertEqual(msg["CC"].strip(), "ann@localhost")
            self.assertIsNone(msg["Bcc"])
            self.assertEqual(msg["Mime-Version"], "1.0")
            self.assertEqual(msg.get_content_type(), "text/plain")
            self.assertIsNotNone(msg["Message-Id"])
            self.assertIsNotNone(msg["Date"])
            body = msg.get_payload().replace("\r\n", "\n")
            self.assertEqual(body, "Dear all,\nthe meeting moves to Friday.\n")
        self.assertFalse(os.path.exists(self.tree.mailbox_path("alice")))
        spool = os.listdir(os.path.join(self.tree.mail, "SPOOL"))
        self.assertEqual([n for n in spool if n[0] in "QqDd"], [], spool)
        self.assertTrue(os.path.exists(note))  # a "-f" file that is not ".tmp" stays
        with open(os.path.join(self.tree.mail, "SPOOL", "SYSLOG.TXT"), "rb") as f:
            self.assertIn(b"Queued AA", f.read())

    def received(self, user):
        box = mailbox.mbox(self.tree.mailbox_path(user), create=False)
        messages = [email.message_from_bytes(m.as_bytes(), policy=email.policy.default)
                    for m in box]
        box.close()
        return messages

    def test_text_in_any_language_arrives_as_written(self):
        text = "Grüße aus Köln,\r\n日本語のテキスト ✓\r\nend = fin   \r\n" + "ü" * 60 + "\r\n"
        utf8 = os.path.join(self.tree.root, "utf8.txt")
        with open(utf8, "wb") as f:
            f.write(text.encode())
        latin1 = os.path.join(self.tree.root, "latin1.txt")  # 8 bits but no UTF-8: binary
        with open(latin1, "wb") as f:
            f.write("Grüße\r\n".encode("latin-1"))
        subject = "Grüße – 日本 ✓ " + "long words " * 6
        ini = os.path.join(self.tree.windir, "KORVO.INI")
        for seven_bit in (False, True):
            if seven_bit:
                with open(ini, "rb") as f:
                    settings = f.read().replace(b"[alice]\r\n", b"[alice]\r\nOPT_7BIT=1\r\n")
                with open(ini, "wb") as f:
                    f.write(settings)
            with self.subTest(seven_bit=seven_bit):
                for path in (utf8, latin1):
                    done = self.run_client(["-t", "joe", "-s", subject, "-f", path])
                    self.assertEqual(done.returncode, 0, done.stderr)
                *_, as_text, as_file = self.received("joe")
                self.assertEqual(as_text["Subject"], subject)
                self.assertEqual(as_text.get_content_type(), "text/plain")
                self.assertEqual(as_text.get_content_charset(), "utf-8")
                self.assertEqual(as_text["Content-Transfer-Encoding"],
                                 "quoted-printable" if seven_bit else "8bit")
                self.assertEqual(as_text.get_content().replace("\r\n", "\n"),
                                 text.replace("\r\n", "\n"))
                raw = as_text.as_bytes()
                self.assertEqual(raw.isascii(), seven_bit)
                if seven_bit:
                    self.assertTrue(all(len(line) <= 78 for line in raw.split(b"\n")), raw)
                # s-nail shows the same characters.
                if shutil.which("s-nail"):
                    number = len(self.received("joe")) - 1
                    shown = subprocess.run(
                        ["s-nail", "-N", "-R", "-S", "ttycharset=utf-8", "-f",
                         self.tree.mailbox_path("joe")], input=b"type %d\nquit\n" % number,
                        capture_output=True, timeout=30,
                        env=dict(os.environ, LC_ALL="C.UTF-8")).stdout.decode()
                    self.assertIn("Subject: " + subject.strip(), shown)
                    self.assertIn(text.replace("\r\n", "\n").strip(),
                                  shown.replace("\r\n", "\n"))
                self.assertEqual(as_file["Subject"], subject)
                attached = [p for p in as_file.iter_attachments()]
                self.assertEqual([p.get_filename() for p in attached], ["latin1.txt"])
                with open(latin1, "rb") as f:
                    self.assertEqual(attached[0].get_content(), f.read())

    def test_a_body_from_a_pipe_or_a_fifo_is_read_to_its_end(self):
        korvo1 = os.path.join(BIN, "korvo1")
        fifo = os.path.join(self.tree.root, "body.fifo")
        os.mkfifo(fifo)
        short = "piped body\nsecond line\n"
        long = "".join("line %05d of a long piped body\n" % n for n in range(4000))
        cases = [
            # subject, shell command (K: korvo1 with -t joe -s SUBJECT), body
            ("stdin device", "printf '%s' | K -f /dev/stdin", short),
            ("process substitution", "K -f <(printf '%s')", short),
            ("from dash", "printf '%s' | K -f -", short),
            ("from a fifo", "(printf '%s' > " + fifo + " &); K -f " + fifo, short),
            ("long pipe", "printf '%s' | K -f -", long),
        ]
        for subject, command, body in cases:
            with self.subTest(subject):
                line = command.replace("K", "'%s' -t joe -s '%s'" % (korvo1, subject), 1)
                done = subprocess.run(["bash", "-c", line % body], cwd=self.tree.root,
                                      env=self.tree.env(), capture_output=True, timeout=60)
                self.assertEqual(done.returncode, 0, done.stderr)
                [message] = [m for m in self.received("joe") if m["Subject"] == subject]
                self.assertEqual(message.get_content().replace("\r\n", "\n"), body)
        spool = os.listdir(os.path.join(self.tree.mail, "SPOOL"))
        self.assertEqual([n for n in spool if n[0] in "QqDd"], [], spool)
        # Standard input that cannot be read: one line on standard error, and nothing queued.
        done = subprocess.run(["bash", "-c", "'%s' -t joe -s 'a folder' -f - < /" % korvo1],
                              cwd=self.tree.root, env=self.tree.env(), capture_output=True,
                              timeout=60)
        self.assertEqual((done.returncode, done.stderr),
                         (66, b"korvo1: Message not sent: reading - failed\n"))

    def test_without_to_address_nothing_is_queued_and_program_ends(self):
        note = os.path.join(self.tree.root, "note.txt")
        self.tree.write(note, "text\r\n")
        done = self.run_client(["-s", "no recipient", "-f", "note.txt"])
        self.assertEqual(done.returncode, 64, done.stderr)
        self.assertEqual(done.stderr, b"korvo1: no recipient: name one with -t\n")
        spool = os.listdir(os.path.join(self.tree.mail, "SPOOL"))
        self.assertEqual([n for n in spool if n[0] in "QqDd"], [], spool)

    def test_remote_recipient_is_sent_to_a_real_smtp_server(self):
        peer = KeepingPeer()
        controller = Controller(peer, hostname=PEER_ADDRESS, port=self.port)
        controller.start()
        try:
            self.tree.write(os.path.join(self.tree.root, "note.txt"), "over the wire\r\n")
            done = self.run_client(["-t", "carol@remote.test", "-s", "Remote test", "-f", "note.txt"])
        finally:
            controller.stop()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(peer.messages), 1)
        mail_from, rcpt_tos, content = peer.messages[0]
        self.assertEqual(mail_from, "alice@localhost")
        self.assertEqual(rcpt_tos, ["carol@remote.test"])
        msg = email.message_from_bytes(content, policy=email.policy.compat32)
        self.assertEqual(msg["Subject"], "Remote test")
        self.assertIn(b"over the wire", content)
        spool = os.listdir(os.path.join(self.tree.mail, "SPOOL"))
        self.assertEqual([n for n in spool if n[0] in "QqDd"], [], spool)

    def test_gateway_with_starttls_and_auth(self):
        certs = tempfile.mkdtemp(prefix="korvo-certs-", dir=self.tree.root)
        cert, key = make_certificate(certs)
        password_file = os.path.join(self.tree.root, "gate.pass")
        self.tree.write(password_file, "client-secret\n")
        os.chmod(password_file, 0o600)
        ini = os.path.join(self.tree.windir, "KORVO.INI")
        with open(ini, "rb") as f:
            text = f.read().decode()
        text += ("[_SMTP]\r\nDIRECT=0\r\nGATE=remote.test\r\nGATETLS=1\r\nGATEUSER=alice\r\n"
                 "GATEPASSFILE=%s\r\n" % password_file)
        self.tree.write(ini, text)
        server = RemoteSmtp(PEER_ADDRESS, self.port, certificate=(cert, key), require_tls=True,
                            logins={"alice": "client-secret"}).start()
        try:
            self.tree.write(os.path.join(self.tree.root, "note.txt"), "through the gate\r\n")
            env = dict(self.tree.env(), SSL_CERT_FILE=cert)
            done = subprocess.run([os.path.join(BIN, "korvo1"), "-t", "carol@nowhere.invalid",
                                   "-s", "Gate test", "-f", "note.txt"], cwd=self.tree.root,
                                  env=env, capture_output=True, timeout=60)
        finally:
            server.stop()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(server.auth_attempts, [("PLAIN", "alice", "client-secret", True)])
        self.assertEqual(len(server.messages), 1)
        self.assertIn(b"through the gate", server.messages[0]["content"])
        with open(os.path.join(self.tree.mail, "SPOOL", "SYSLOG.TXT"), "rb") as f:
            log = f.read()
        self.assertIn(b']> "AUTH PLAIN ****"', log)
        self.assertNotIn(b"client-secret", log)


if __name__ == "__main__":
    unittest.main()
