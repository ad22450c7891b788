"""Undeliverable-mail notices end to end: korvod1 runs over a spool of hand-written queue
entries, relays to a real SMTP peer on loopback that refuses one address, writes the notice,
and delivers it to the local sender's mailbox, where Python's mailbox and email modules read
it. Every host name comes from the stack's own HOSTS file (KORVO_RESOLVER=hosts)."""

import email
import email.policy
import glob
import mailbox
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

from aiosmtpd.controller import Controller

BIN_DIR = os.environ.get("KORVO_BIN_DIR", "build/bin")
AGENT = os.path.join(BIN_DIR, "korvod1")
REFUSED = "nobody@remote.test"
PEER_ADDRESS = "127.0.0.2"  # remote.test: a loopback address that is not this host's
SPENT = ".spent"  # in the spool: lock files a queue run reuses, gone when it ends


class RefusingPeer:
    """Accepts every recipient but REFUSED; keeps what it was sent."""

    def __init__(self):
        self.messages = []
        self.senders = []  # the reverse path of each message taken

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() == REFUSED:
            return "550 unknown user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.messages.append((list(envelope.rcpt_tos), envelope.content))
        self.senders.append(envelope.mail_from)
        return "250 message accepted"


def free_port():
    with socket.socket() as s:
        s.bind((PEER_ADDRESS, 0))
        return s.getsockname()[1]


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def crlf(text):
    return text.replace("\n", "\r\n").encode()


class Tree:
    """A mail tree under one temporary directory, the sender joe its only local user."""

    def __init__(self, smtp_port):
        self.root = tempfile.mkdtemp(prefix="korvo-notices-")
        self.windir = os.path.join(self.root, "windows")
        self.mail = os.path.join(self.root, "mail")
        self.spool = os.path.join(self.mail, "SPOOL")
        for d in (self.windir, self.spool, os.path.join(self.mail, "CFG"),
                  os.path.join(self.mail, "users", "joe")):
            os.makedirs(d)
        for d in ("run", "xdg"):
            os.makedirs(os.path.join(self.root, d), mode=0o700)
        self.host = socket.gethostname()
        self.write(os.path.join(self.windir, "KORVO.INI"),
                   crlf("[_GLOBAL]\nMAILDIR=%s\n[joe]\nMAILADDR=joe@localhost\n" % self.mail))
        self.write(os.path.join(self.mail, "CFG", "USERS.SYS"), crlf("joe\npostmaster\n"))
        self.write(os.path.join(self.windir, "HOSTS"),
                   ("127.0.0.1 localhost\n%s remote.test\n127.0.0.1 %s\n"
                    % (PEER_ADDRESS, self.host)).encode())
        self.write(os.path.join(self.windir, "SERVICES"),
                   ("smtp %d/tcp mail\n" % smtp_port).encode())
        self.env = dict(os.environ)
        self.env.pop("DISPLAY", None)
        self.env.update(KORVO_WINDIR=self.windir, KORVO_RESOLVER="hosts", KORVO_UI="headless",
                        KORVO_RUNTIME_DIR=os.path.join(self.root, "run"),
                        XDG_RUNTIME_DIR=os.path.join(self.root, "xdg"))

    @staticmethod
    def write(path, data):
        with open(path, "wb") as f:
            f.write(data)

    def queue(self, number, sender, recipients, text, tries=None):
        """A pair as the server writes it: Q, S, R lines and a body file."""
        body = os.path.join(self.spool, "D%07X.SMD" % number)
        lines = ["Q" + self.mail + "\\SPOOL\\D%07X.SMD" % number]
        if tries is not None:
            lines.append("T%d" % tries)
        lines.append("S" + sender)
        lines += ["R<%s>" % r for r in recipients]
        self.write(os.path.join(self.spool, "Q%07X.SMD" % number), crlf("\n".join(lines) + "\n"))
        self.write(body, crlf(text))

    def run_agent(self):
        done = subprocess.run([AGENT, "-qr", "-x"], env=self.env, timeout=60,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if done.returncode != 0:
            raise AssertionError("korvod1 ended with %d: %s"
                                 % (done.returncode, done.stderr.decode("latin-1")))

    def spool_files(self, pattern):
        return sorted(os.path.basename(p) for p in glob.glob(os.path.join(self.spool, pattern)))

    def syslog(self):
        path = os.path.join(self.spool, "SYSLOG.TXT")
        return read_bytes(path).decode("latin-1") if os.path.exists(path) else ""

    def mailbox_messages(self, user):
        found = [p for p in glob.glob(os.path.join(self.mail, "users", user, "*"))
                 if p.lower().endswith("main.mbx")]
        if not found:
            return []
        box = mailbox.mbox(found[0], create=False)
        try:
            return [email.message_from_bytes(box.get_bytes(key), policy=email.policy.default)
                    for key in box.keys()]
        finally:
            box.close()

    def deliver_notices(self):
        """Runs the agent until no notice waits in the spool (at most three runs)."""
        for _ in range(3):
            self.run_agent()
            if not self.spool_files("QHER*.GSE"):
                return True
        return False

    def remove(self):
        for dirpath, dirnames, filenames in os.walk(self.root):
            for name in dirnames + filenames:
                os.chmod(os.path.join(dirpath, name), 0o700)
        shutil.rmtree(self.root, ignore_errors=True)


class NoticesEndToEnd(unittest.TestCase):
    def setUp(self):
        self.peer = RefusingPeer()
        self.controller = Controller(self.peer, hostname=PEER_ADDRESS, port=free_port())
        self.controller.start()
        self.tree = Tree(self.controller.port)
        self.sender = "<joe@%s>" % self.tree.host

    def tearDown(self):
        self.controller.stop()
        if not os.environ.get("KORVO_KEEP_TREE"):
            self.tree.remove()

    def notice_texts(self):
        notices = [m for m in self.tree.mailbox_messages("joe")
                   if m["Subject"] == "Undeliverable Mail"]
        # The notice's text is the first part of its multipart/report.
        return notices, [n.get_payload()[0].get_content().replace("\r\n", "\n")
                         for n in notices]

    def failure_lines(self, text):
        head = text.split("\nOriginal message follows.\n")[0]
        return [l for l in head.split("\n") if l]

    def test_refused_recipient_gets_one_notice_in_the_senders_mailbox(self):
        self.tree.queue(0x0010001, self.sender, ["ok@remote.test", REFUSED],
                        "Subject: plans\n\nFrom me to you\nfrom me, lower case\n")
        self.assertTrue(self.tree.deliver_notices(), self.tree.syslog())
        self.assertEqual(self.tree.spool_files("*.SMD"), [])
        self.assertEqual([r for r, _ in self.peer.messages], [["ok@remote.test"]])
        notices, texts = self.notice_texts()
        self.assertEqual(len(notices), 1, self.tree.syslog())
        notice = notices[0]
        self.assertEqual(notice["From"].addresses[0].addr_spec, "postmaster@" + self.tree.host)
        self.assertEqual(notice["To"].addresses[0].addr_spec, "joe@" + self.tree.host)
        self.assertEqual(notice["Auto-Submitted"], "auto-replied")
        self.assertEqual(self.failure_lines(texts[0]), ["Unknown user: " + REFUSED])
        # A reader of delivery reports finds the same recipient in the status part.
        self.assertEqual(notice.get_content_type(), "multipart/report")
        self.assertEqual(notice.get_param("report-type"), "delivery-status")
        text, status = notice.get_payload()
        self.assertEqual(text.get_content_type(), "text/plain")
        self.assertEqual(status.get_content_type(), "message/delivery-status")
        per_message, per_recipient = status.get_payload()
        self.assertEqual(per_message["Reporting-MTA"], "dns; " + self.tree.host)
        self.assertEqual((per_recipient["Final-Recipient"], per_recipient["Action"],
                          per_recipient["Status"]), ("rfc822; " + REFUSED, "failed", "5.1.1"))
        copy = texts[0].split("\nOriginal message follows.\n\n")[1]
        self.assertIn("\n>From me to you\nfrom me, lower case\n", copy)
        self.assertIn("Subject: plans\n", copy)

    def test_unresolved_host_is_reported_in_the_run_that_reads_T4(self):
        self.tree.queue(0x0010002, self.sender, ["x@nowhere.test"], "hello\n", tries=3)
        self.tree.run_agent()
        waiting = read_bytes(os.path.join(self.tree.spool, "Q0010002.SMD"))
        self.assertIn(b"\r\nT4\r\n", waiting)
        self.assertIn(b"R<x@nowhere.test>\r\n", waiting)
        self.assertEqual(self.tree.spool_files("*.GSE"), [])
        self.assertEqual(self.notice_texts()[0], [])
        self.assertTrue(self.tree.deliver_notices(), self.tree.syslog())
        self.assertEqual(self.tree.spool_files("*.SMD"), [])
        _, texts = self.notice_texts()
        self.assertEqual([self.failure_lines(t) for t in texts],
                         [["Host resolve failed 3 attempts: x@nowhere.test"]])

    def test_two_failures_at_two_hosts_make_one_notice_in_host_order(self):
        self.tree.queue(0x0010003, self.sender, [REFUSED, "y@nowhere.test"], "hello\n", tries=4)
        self.assertTrue(self.tree.deliver_notices(), self.tree.syslog())
        self.assertEqual(self.tree.spool_files("*.SMD"), [])
        _, texts = self.notice_texts()
        self.assertEqual([self.failure_lines(t) for t in texts],
                         [["Host resolve failed 3 attempts: y@nowhere.test",
                           "Unknown user: " + REFUSED]])

    def test_no_notice_about_a_notice(self):
        for number, sender in ((0x0010004, "<>"),
                               (0x0010005, "<postmaster@%s>" % self.tree.host)):
            self.tree.queue(number, sender, [REFUSED], "bounce\n")
        self.tree.run_agent()
        self.assertEqual(self.tree.spool_files("*.SMD"), [])
        self.assertEqual(self.tree.spool_files("*.GSE"), [])
        log = self.tree.syslog()
        self.assertIn("[E] undeliverable %s from <>, no notice sent" % REFUSED, log)
        self.assertIn("[E] undeliverable %s from <postmaster@%s>, no notice sent"
                      % (REFUSED, self.tree.host), log)

    def test_notice_that_cannot_be_delivered_ends_the_chain(self):
        # ghost is no user here: the notice to ghost fails locally and is not reported again.
        self.tree.queue(0x0010006, "<ghost@%s>" % self.tree.host, [REFUSED], "hello\n")
        self.assertTrue(self.tree.deliver_notices(), self.tree.syslog())
        self.tree.run_agent()
        self.assertEqual(sorted(os.listdir(self.tree.spool)), sorted([SPENT, "SYSLOG.TXT"]))
        self.assertEqual(os.listdir(os.path.join(self.tree.spool, SPENT)), [])
        self.assertIn("[E] undeliverable ghost@%s from <>, no notice sent" % self.tree.host,
                      self.tree.syslog())

    def test_notice_leaves_with_the_null_reverse_path_and_is_never_answered(self):
        # The notice to a remote sender goes out with MAIL FROM:<>; the one to a sender the
        # peer refuses fails there and is not reported again.
        self.tree.queue(0x0010007, "<amy@remote.test>", [REFUSED], "hello\n")
        self.tree.queue(0x0010008, "<" + REFUSED + ">", [REFUSED], "hello\n")
        self.assertTrue(self.tree.deliver_notices(), self.tree.syslog())
        self.assertEqual(self.tree.spool_files("*"), ["SYSLOG.TXT"])
        self.assertEqual([r for r, _ in self.peer.messages], [["amy@remote.test"]])
        self.assertEqual(self.peer.senders, ["<>"])
        notice = email.message_from_bytes(self.peer.messages[0][1], policy=email.policy.default)
        self.assertEqual(notice["Auto-Submitted"], "auto-replied")
        self.assertIn("MAIL From:<>", self.tree.syslog())
        self.assertIn("[E] undeliverable %s from <>, no notice sent" % REFUSED, self.tree.syslog())

if __name__ == "__main__":
    unittest.main()
