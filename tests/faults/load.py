"""The load of one round: numbered messages, each with a unique token, sent to korvod over
SMTP (raw lines, so the harness knows exactly whether the final "." was sent and what came
back) or queued by korvo1 from its command line. Every message records its recipients and
its outcome: "accepted" (250 to the final dot, or korvo1 logged "Queued" or ended well),
"refused" (any other answer, or the transaction never finished), or "doubt" (the dot was sent, or korvo1
had written the message, and no answer came: the one outcome SMTP leaves open)."""

import os
import socket
import time

from fault_tree import ALIAS, LOCAL_NAME, SENDER

# Recipient address as written in RCPT, and the identity that must receive it (a local user's
# mailbox, or a remote address at the peer).
RECIPIENTS = {
    "alice": "alice@" + LOCAL_NAME,
    "bob": "bob@" + LOCAL_NAME,
    ALIAS[0]: ALIAS[0] + "@" + LOCAL_NAME,
    "x": "x@far.test",
    "y": "y@far.test",
}
REMOTE = ("x", "y")


def identity(name):
    return ALIAS[1] if name == ALIAS[0] else name


class Message:
    def __init__(self, token, rcpts, lines, by_client=False):
        self.token = token
        self.rcpts = list(rcpts)
        self.lines = lines
        self.by_client = by_client
        self.outcome = "refused"
        self.reply = ""

    def identities(self):
        return sorted({identity(r) for r in self.rcpts})

    def text(self):
        """The message text with LF line ends: a header, a first and a last token line and
        numbered lines between them, so a cut anywhere shows."""
        body = ["TOKEN %s BEGIN" % self.token]
        body += ["line %03d of %s %s" % (i, self.token, "." * 40) for i in range(self.lines)]
        body.append("TOKEN %s END" % self.token)
        head = ["From: %s@%s" % (SENDER, LOCAL_NAME), "Subject: FT %s" % self.token]
        if self.by_client:
            return "\n".join(body) + "\n"
        return "\n".join(head + [""] + body) + "\n"


class SmtpSender:
    """Sends messages one after another on one connection, opening another when the server
    drops it. Every step waits at most `timeout` seconds for an answer."""

    def __init__(self, port, rng, timeout=10):
        self.port = port
        self.rng = rng
        self.timeout = timeout
        self.sock = None
        self.buffer = b""

    def _line(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise EOFError
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("latin-1").rstrip("\r")

    def _reply(self):
        line = self._line()
        while len(line) > 3 and line[3] == "-":
            line = self._line()
        return line

    def _cmd(self, text):
        self.sock.sendall((text + "\r\n").encode("latin-1"))
        return self._reply()

    def _open(self):
        self.close()
        self.sock = socket.create_connection(("127.0.0.1", self.port), timeout=self.timeout)
        self.buffer = b""
        if not self._reply().startswith("220") or not self._cmd("HELO load.test").startswith("250"):
            raise EOFError

    def _pause(self):
        time.sleep(self.rng.random() * 0.02)

    def send(self, msg):
        dot_sent = False
        try:
            if self.sock is None:
                self._open()
            self._pause()
            if not self._cmd("MAIL From:<%s@%s>" % (SENDER, LOCAL_NAME)).startswith("250"):
                raise EOFError
            for r in msg.rcpts:
                self._pause()
                reply = self._cmd("RCPT To:<%s>" % RECIPIENTS[r])
                if not reply.startswith("250"):
                    self._cmd("RSET")
                    msg.reply = "RCPT refused: " + reply
                    return msg
            if not self._cmd("DATA").startswith("354"):
                raise EOFError
            data = msg.text().replace("\n", "\r\n").encode("latin-1")
            half = self.rng.randrange(len(data))
            self.sock.sendall(data[:half])
            self._pause()
            self.sock.sendall(data[half:] + b".\r\n")
            dot_sent = True
            msg.reply = self._reply()
            msg.outcome = "accepted" if msg.reply.startswith("250") else "refused"
        except (OSError, EOFError):
            msg.outcome = "doubt" if dot_sent else "refused"
            msg.reply = msg.reply or "connection lost"
            self.close()
        return msg

    def close(self):
        if self.sock is not None:
            try:
                self.sock.close()
            except OSError:
                pass
        self.sock = None


def client_args(tree, msg):
    """korvo1's command line for a message: the first recipient in To, the next in CC, the
    rest in BCC; the text comes from a file."""
    path = os.path.join(tree.root, "text-%s.txt" % msg.token)
    with open(path, "w", newline="") as f:
        f.write(msg.text().replace("\n", "\r\n"))
    args = []
    for flag, r in zip(("-t", "-c", "-b"), msg.rcpts):
        args += [flag, RECIPIENTS[r]]
    return args + ["-s", "FT " + msg.token, "-f", path]


def client_outcome(msg, returncode, output):
    """korvo1 says "Queued" once the pair is complete, and ends with a non-zero status when
    queueing failed; killed before it could say, the message is in doubt."""
    if "Queued " in output:
        msg.outcome = "accepted"
    elif returncode is not None and returncode < 0:
        msg.outcome = "doubt"
    elif returncode == 0 and "File send error" not in output:
        msg.outcome = "accepted"  # queued, though the log line could not be written
    else:
        msg.outcome = "refused"
    msg.reply = "exit %s" % returncode
    return msg
