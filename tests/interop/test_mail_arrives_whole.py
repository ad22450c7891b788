"""A corpus of hard messages sent through korvod by three SMTP clients no one here wrote
(swaks, Python's smtplib, msmtp) and through korvo1 -f, into one mailbox, read back by three
mail readers (Python's mailbox.mbox, mutt in batch mode, s-nail in batch mode): each finds
exactly the messages sent, with their subjects, their body lines byte for byte (after the
mailbox's ">From " quoting) and attachments that decode to the original bytes. The same
messages, also addressed to a remote host, reach a real SMTP server (aiosmtpd) through
korvod1 byte for byte, behind the Received line korvod puts on top (with the spool's ">From "
quoting, and the one line longer than SMTP allows in two).

The corpus holds header and body lines of 997, 998 and 999 characters, "From " at body line
starts, a line already ">From ", a "." line, "..", a leading dot, 8-bit text, a Ctrl-Z, a
last line without its line break and a binary attachment."""

import base64
import email
import email.policy
import glob
import mailbox
import os
import shutil
import smtplib
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from remote_smtp import RemoteSmtp  # noqa: E402
from server_harness import BIN_DIR, ServerTree, wait_until  # noqa: E402

SENDER = "sender@client.test"
LOCAL = "alice@korvo.test"
REMOTE = "bob@remote.test"
PEER = "127.0.0.2"

# Body lines, each without its line end; the last one goes without a line break.
BODY_LINES = [
    b"Plain first line.",
    b"From the client side: a line that starts with From.",
    b">From a line that is already quoted.",
    b"From",
    b"Fromage is no separator.",
    b".",
    b"..",
    b".a leading dot",
    "8-bit: Gr\u00fc\u00dfe, na\u00efve caf\u00e9".encode("utf-8"),
    b"Ctrl-Z \x1a in the middle",
    b"b" * 997,
    b"c" * 998,
    b"d" * 999,
    b"The last line has no line break.",
]
# korvo1 sends a file whose first 1024 bytes hold 8-bit or control bytes as an attachment:
# its text begins with the long lines.
KORVO1_LINES = BODY_LINES[10:13] + BODY_LINES[:10] + BODY_LINES[13:]
ATTACHMENT = bytes((i * 37 + 11) % 256 for i in range(20000)) + b"\x1a\x00\r\n\x1a"


def header_lines(subject, number):
    """The header block of a corpus message: long lines of 997, 998 and 999 characters."""
    lines = [
        b"From: Sender <" + SENDER.encode() + b">",
        b"To: " + LOCAL.encode() + b", " + REMOTE.encode(),
        b"Subject: " + subject.encode(),
        b"Date: Thu, 24 Dec 2026 10:00:%02d +0000" % number,
        b"Message-ID: <corpus.%d@client.test>" % number,
    ]
    for length in (997, 998, 999):
        label = b"X-Long-%d: " % length
        lines.append(label + b"h" * (length - len(label)))
    return lines


def plain_message(subject, number):
    return b"\r\n".join(header_lines(subject, number)) + b"\r\n\r\n" + b"\r\n".join(BODY_LINES)


def attachment_message(subject, number):
    boundary = b"corpus-boundary"
    encoded = base64.encodebytes(ATTACHMENT).replace(b"\n", b"\r\n")
    parts = header_lines(subject, number) + [
        b"MIME-Version: 1.0",
        b'Content-Type: multipart/mixed; boundary="' + boundary + b'"',
        b"",
        b"--" + boundary,
        b"Content-Type: text/plain; charset=us-ascii",
        b"",
        b"From here the attachment follows.",
        b"--" + boundary,
        b'Content-Type: application/octet-stream; name="data.bin"',
        b"Content-Transfer-Encoding: base64",
        b"",
        encoded.rstrip(b"\r\n"),
        b"--" + boundary + b"--",
    ]
    return b"\r\n".join(parts) + b"\r\n"


def quoted(lines):
    """Body lines as a mailbox holds them: "From " at a line start gains a ">"."""
    return [b">" + line if line.startswith(b"From ") else line for line in lines]


def on_the_wire(data):
    """A message as korvod1 hands it on: the spool's ">From " quoting, every line ended, and
    a line longer than SMTP allows (998 characters) in pieces of 998."""
    out = []
    for line in quoted(data.split(b"\r\n")[:-1] if data.endswith(b"\r\n")
                       else data.split(b"\r\n")):
        out += [line[i:i + 998] for i in range(0, len(line), 998)] or [b""]
    return b"".join(line + b"\r\n" for line in out)


def body_of(message_bytes):
    """The body of a message as a reader handed it over: after the first empty line, LF line
    ends, without the one empty line that ends each message in a mailbox."""
    text = message_bytes.replace(b"\r\n", b"\n")
    body = text.split(b"\n\n", 1)[1]
    if body.endswith(b"\n\n"):
        body = body[:-1]
    return body


def parse(message_bytes):
    return email.message_from_bytes(message_bytes, policy=email.policy.compat32)


class MailArrivesWhole(unittest.TestCase):
    def setUp(self):
        self.peer = RemoteSmtp(PEER).start()
        self.tree = ServerTree(users=("alice",), smtp={"QUEUEMAIL": "0", "DIRECT": "1"})
        self.tree.host_lines = ["%s remote.test" % PEER]
        self.tree.ini["_MAIL"] = {"USERID": "alice"}
        self.tree.ini["alice"]["OPT_SIG"] = "0"
        self.tree.write()
        self.tree.start()
        # korvod1's smtp service is the remote host's port (korvod listens on its own key).
        with open(os.path.join(self.tree.windir, "SERVICES"), "w") as f:
            f.write("smtp %d/tcp mail\n" % self.peer.port)
        self.work = tempfile.mkdtemp(prefix="korvo-corpus-")

    def tearDown(self):
        self.tree.stop()
        self.peer.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def file(self, name, data):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    # The senders: each hands over the message bytes as they are.
    def send_smtplib(self, data):
        with smtplib.SMTP("127.0.0.1", self.tree.port, timeout=30) as s:
            self.assertEqual(s.sendmail(SENDER, [LOCAL, REMOTE], data), {})

    def send_swaks(self, data):
        path = self.file("swaks.eml", data)
        done = subprocess.run(["swaks", "--server", "127.0.0.1", "--port", str(self.tree.port),
                               "--from", SENDER, "--to", LOCAL + "," + REMOTE, "--data", path,
                               "--suppress-data"], capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout[-2000:])

    def send_msmtp(self, data):
        done = subprocess.run(["msmtp", "--file=/dev/null", "--host=127.0.0.1",
                               "--port=%d" % self.tree.port, "--auth=off", "--tls=off",
                               "--from=" + SENDER, "--", LOCAL, REMOTE],
                              input=data, capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)

    def send_korvo1(self, subject, path):
        done = subprocess.run([os.path.join(BIN_DIR, "korvo1"), "-t", "alice", "-s", subject,
                               "-f", path], cwd=self.tree.root, env=self.tree.env(),
                              capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)

    # The readers: each gives the messages of the mailbox as bytes, in mailbox order.
    def read_python(self, path):
        box = mailbox.mbox(path, create=False)
        try:
            return [box.get_bytes(key) for key in box.keys()]
        finally:
            box.close()

    def read_mutt(self, path):
        out = os.path.join(self.work, "mutt")
        os.makedirs(out)
        save = self.file("mutt-save.sh", b'#!/bin/sh\nn=$(ls "$1" | wc -l)\n'
                         b'cat > "$1/$(printf %04d "$n")"\n')
        os.chmod(save, 0o755)
        push = "<tag-pattern>.<enter><tag-prefix><pipe-entry>%s %s<enter><quit>" % (save, out)
        command = ("mutt -n -F /dev/null -R -f %s -e 'set pipe_split=yes pipe_decode=no "
                   "wait_key=no sort=mailbox-order' -e 'push \"%s\"'" % (path, push))
        # mutt wants a terminal: script gives it one.
        subprocess.run(["script", "-qec", command, "/dev/null"], env=dict(os.environ, TERM="vt100"),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=60, check=True)
        messages = []
        for name in sorted(os.listdir(out)):
            with open(os.path.join(out, name), "rb") as f:
                data = f.read()
            messages.append(data.split(b"\n", 1)[1] if data.startswith(b"From ") else data)
        return messages

    def read_snail(self, path):
        listing = subprocess.run(["s-nail", "-#", "-N", "-R", "-f", path], input=b"headers\n",
                                 capture_output=True, timeout=60)
        count = len([l for l in listing.stdout.splitlines() if l.strip()])
        out = os.path.join(self.work, "s-nail")
        os.makedirs(out)
        commands = "".join("copy %d %s/%04d\n" % (i, out, i) for i in range(1, count + 1))
        subprocess.run(["s-nail", "-#", "-N", "-R", "-f", path], input=commands.encode(),
                       capture_output=True, timeout=60, check=True)
        messages = []
        for name in sorted(os.listdir(out)):
            with open(os.path.join(out, name), "rb") as f:
                messages.append(f.read().split(b"\n", 1)[1])
        return messages

    def test_corpus_arrives_whole_in_the_mailbox_and_at_the_remote_host(self):
        sent = []  # (subject, the body lines expected, the attachment expected or None)
        over_smtp = []  # the message bytes each SMTP client handed over
        senders = [("smtplib", self.send_smtplib), ("swaks", self.send_swaks),
                   ("msmtp", self.send_msmtp)]
        for number, (name, send) in enumerate(senders):
            subject = "corpus %s plain" % name
            data = plain_message(subject, number)
            send(data)
            sent.append((subject, BODY_LINES, None))
            over_smtp.append(data)
        data = attachment_message("corpus smtplib attachment", 9)
        self.send_smtplib(data)
        sent.append(("corpus smtplib attachment", None, ATTACHMENT))
        over_smtp.append(data)
        # korvo1 builds its own header block: the file is the text, or the attachment.
        self.send_korvo1("corpus korvo1 text", self.file("text.txt", b"\n".join(KORVO1_LINES)))
        sent.append(("corpus korvo1 text", KORVO1_LINES, None))
        self.send_korvo1("corpus korvo1 binary", self.file("data.bin", ATTACHMENT))
        sent.append(("corpus korvo1 binary", None, ATTACHMENT))

        box = os.path.join(self.tree.users, "alice", "main.mbx")
        subjects = [s for s, _, _ in sent]
        self.assertTrue(wait_until(lambda: all(s in self.tree.mailbox("alice") for s in subjects)
                                   and len(self.peer.messages) == len(over_smtp), 60),
                        (sorted(s for s in subjects if s not in self.tree.mailbox("alice")),
                         [parse(m["content"])["Subject"] for m in self.peer.messages],
                         [l for l in self.tree.syslog().splitlines()
                          if "[E]" in l or "failed" in l.lower() or " 5" in l][-20:],
                         self.tree.spool_files()))
        with open(box, "rb") as f:
            raw = f.read()
        self.assertNotIn(b"\r", raw.replace(b"\x1a \r", b""))  # LF line ends only

        for reader in (self.read_python, self.read_mutt, self.read_snail):
            with self.subTest(reader=reader.__name__):
                messages = {}
                for message in reader(box):
                    messages.setdefault(parse(message)["Subject"], []).append(message)
                self.assertEqual(sorted(messages), sorted(subjects))
                for subject, lines, attachment in sent:
                    self.assertEqual(len(messages[subject]), 1, subject)
                    message = messages[subject][0]
                    parsed = parse(message)
                    if lines is not None:
                        self.assertEqual(body_of(message), b"\n".join(quoted(lines)) + b"\n",
                                         subject)
                    if attachment is not None:
                        parts = [p for p in parsed.walk()
                                 if p.get_content_type() == "application/octet-stream"]
                        self.assertEqual(len(parts), 1, subject)
                        self.assertEqual(parts[0].get_payload(decode=True), attachment, subject)
                    if subject.startswith("corpus korvo1"):
                        continue
                    for length in (997, 998, 999):
                        self.assertEqual(len(parsed["X-Long-%d" % length]), length - 12)

        # The remote host: what each client handed over, behind korvod's Received line.
        self.assertEqual(len(self.peer.messages), len(over_smtp))
        arrived = {parse(m["content"])["Subject"]: m for m in self.peer.messages}
        for data in over_smtp:
            got = arrived[parse(data)["Subject"]]
            self.assertTrue(got["content"].startswith(b"Received: from "), got["content"][:200])
            self.assertTrue(got["content"].endswith(b"\r\n" + on_the_wire(data)),
                            parse(data)["Subject"])


if __name__ == "__main__":
    unittest.main()
