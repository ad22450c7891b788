"""A remote SMTP host for tests of the delivery agent: a real SMTP server (aiosmtpd) on a
127.x address that records every message it takes, or, for failure cases, a server that
refuses DATA or accepts connections and never says a word, or one that drops the connection
once, at a chosen step (the Nth HELO or EHLO, MAIL, RCPT or end of DATA; a dropped DATA is
not kept), or one that holds back its answer to QUIT or to the end of data until released. With a certificate it offers
STARTTLS (and may require it); with logins it requires AUTH and records each attempt. With
dsn it offers DSN and records the RET/ENVID and NOTIFY/ORCPT parameters it was given, as
they came; without, such parameters are refused (555), as by any peer that does not offer DSN.
Start with start(), end with stop() (also as a context manager). Nothing here sends a DNS
query. make_certificate() writes a self-signed test certificate with openssl."""

import asyncio
import os
import socket
import ssl
import subprocess
import tempfile
import threading

from waits import free_port  # noqa: F401 (also for the tests)

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult


def make_certificate(directory, name="remote.test", ip=None):
    """A self-signed certificate for name (and the IP address ip, if given) in directory;
    returns (cert path, key path)."""
    cert = os.path.join(directory, name + (ip or "") + ".pem")
    key = os.path.join(directory, name + (ip or "") + ".key")
    names = "DNS:" + name + (",IP:" + ip if ip else "")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=" + name, "-addext", "subjectAltName=" + names,
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    return cert, key


class Certificates:
    """For a test class: self-signed certificates of certificate_names, made once in a
    temporary directory (cls.certificates maps a name to its (cert, key)), and one bundle of
    them all (cls.bundle) for SSL_CERT_FILE."""
    certificate_names = ("remote.test",)

    @classmethod
    def setUpClass(cls):
        cls.certs = tempfile.TemporaryDirectory(prefix="korvo-certs-")
        cls.certificates = {n: make_certificate(cls.certs.name, n) for n in cls.certificate_names}
        cls.bundle = os.path.join(cls.certs.name, "bundle.pem")
        with open(cls.bundle, "w") as out:
            for cert, _ in cls.certificates.values():
                with open(cert) as f:
                    out.write(f.read())

    @classmethod
    def tearDownClass(cls):
        cls.certs.cleanup()


class _Recorder:
    def __init__(self, refused, drop_at=None, withhold=(), deferred=(), dsn=False):
        self.dsn = dsn
        self.refused = {a.lower() for a in refused}
        self.deferred = {a.lower() for a in deferred}
        self.withhold = {k.upper() for k in withhold}  # EHLO keywords not offered
        self.messages = []
        self.drop_at = drop_at  # (step, n): drop the connection at the nth such step, once
        self.steps = {}
        self.dropped = False
        self.quit_seen = threading.Event()
        self.release_quit = threading.Event()
        self.stall_data = False  # hold the answer to the end of data until release_data
        self.data_seen = threading.Event()
        self.release_data = threading.Event()

    def _drop(self, server, step):
        """True when this step is the one to drop at; the connection is then cut (RST)."""
        self.steps[step] = self.steps.get(step, 0) + 1
        if self.dropped or not self.drop_at or self.drop_at != (step, self.steps[step]):
            return False
        self.dropped = True
        server.transport.abort()
        return True

    async def handle_HELO(self, server, session, envelope, hostname):
        if self._drop(server, "HELO"):
            return "421 gone"
        session.host_name = hostname
        return "250 {}".format(server.hostname)

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        if self._drop(server, "HELO"):
            return ["421 gone"]
        session.host_name = hostname
        if self.dsn:
            responses = responses[:-1] + ["250-DSN"] + responses[-1:]
        return [r for r in responses
                if not r[4:] or r[4:].split()[0].upper() not in self.withhold]

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if self._drop(server, "MAIL"):
            return "421 gone"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self._drop(server, "RCPT"):
            return "421 gone"
        if address.lower() in self.refused:
            return "550 5.1.1 no such user here"
        if address.lower() in self.deferred:
            return "450 4.2.1 mailbox busy, try again later"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.stall_data:
            self.data_seen.set()
            while not self.release_data.is_set():
                await asyncio.sleep(0.01)
        if self._drop(server, "DATA"):
            return "421 gone"
        self.messages.append({
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "mail_options": list(envelope.mail_options),
            "dsn_mail": list(getattr(envelope, "dsn_mail", [])),
            "dsn_rcpt": dict(getattr(envelope, "dsn_rcpt", {})),
            "content": envelope.original_content,
        })
        return "250 OK message taken"


_DSN_MAIL = ("RET", "ENVID")
_DSN_RCPT = ("NOTIFY", "ORCPT")


def _split_dsn(arg, keywords):
    """The command's argument without its DSN parameters, and those parameters as given."""
    words = arg.split(" ")
    taken = [w for w in words[1:] if w.split("=")[0].upper() in keywords]
    return " ".join([words[0]] + [w for w in words[1:] if w not in taken]), taken


class _DsnSMTP(SMTP):
    """Takes DSN's parameters off MAIL and RCPT (the rest goes on as usual) and keeps them in
    the envelope: dsn_mail a list, dsn_rcpt the list of each recipient address."""

    async def smtp_MAIL(self, arg):
        rest, taken = _split_dsn(arg or "", _DSN_MAIL)
        await super().smtp_MAIL(rest if arg is not None else None)
        if self.envelope.mail_from is not None:
            self.envelope.dsn_mail = taken
            self.envelope.dsn_rcpt = {}

    async def smtp_RCPT(self, arg):
        rest, taken = _split_dsn(arg or "", _DSN_RCPT)
        before = len(self.envelope.rcpt_tos)
        await super().smtp_RCPT(rest if arg is not None else None)
        if len(self.envelope.rcpt_tos) > before:
            self.envelope.dsn_rcpt[self.envelope.rcpt_tos[-1]] = taken


class _RefuseDataSMTP(SMTP):
    async def smtp_DATA(self, arg):
        await self.push("451 4.3.0 no data today")


class _StallQuitSMTP(SMTP):
    """Takes QUIT, says so (quit_seen), and answers only once released: the time between a
    client's end of data and the close of its session, held open."""

    async def smtp_QUIT(self, arg):
        self.event_handler.quit_seen.set()
        while not self.event_handler.release_quit.is_set():
            await asyncio.sleep(0.01)
        await super().smtp_QUIT(arg)


class _Logins:
    """An authenticator that takes the given user/password pairs and records every try."""

    def __init__(self, logins):
        self.logins = dict(logins)
        self.attempts = []

    def __call__(self, server, session, envelope, mechanism, auth_data):
        user = auth_data.login.decode()
        password = auth_data.password.decode()
        self.attempts.append((mechanism, user, password, session.ssl is not None))
        return AuthResult(success=self.logins.get(user) == password)


class _Controller(Controller):
    def __init__(self, handler, mode, **kw):
        self.mode = mode
        super().__init__(handler, **kw)

    def factory(self):
        cls = {"refuse-data": _RefuseDataSMTP, "stall-quit": _StallQuitSMTP}.get(self.mode, SMTP)
        if self.handler.dsn:
            cls = type("DsnPeer", (_DsnSMTP, cls), {})
        return cls(self.handler, **self.SMTP_kwargs)


class _SilentServer:
    """Accepts connections and reads them, but never answers."""

    def __init__(self, host, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, port))
        self.sock.listen(4)
        self.sock.settimeout(0.05)
        self.stopping = False
        self.connections = 0
        self.clients = []
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self.stopping:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            self.connections += 1
            self.clients.append(conn)

    def start(self):
        self.thread.start()

    def stop(self):
        self.stopping = True
        self.thread.join()
        for c in self.clients:
            c.close()
        self.sock.close()


class _UnreachableServer:
    """A listener whose backlog is full and never accepted: the system drops every further
    SYN, so a connect to it never completes (a host that does not answer at all)."""

    def __init__(self, host, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, port))
        self.sock.listen(0)
        self.filler = socket.create_connection((host, port), timeout=5)

    def start(self):
        pass

    def stop(self):
        self.filler.close()
        self.sock.close()


class RemoteSmtp:
    """mode: "normal", "refuse-data", "silent", "unreachable" (a connect never completes),
    "stall-quit" (QUIT answered only after
    release_quit is set; quit_seen tells it came) or "stall-data" (the same for the end of
    data: data_seen, release_data); refused: addresses refused at RCPT;
    deferred: addresses answered 450 at RCPT (to wait for a later run);
    drop_at: ("HELO" | "MAIL" | "RCPT" | "DATA", n) to cut the nth such step once;
    withhold: EHLO keywords left out of the offer (e.g. "8BITMIME");
    dsn: offer DSN (each message then has dsn_mail and dsn_rcpt)."""

    def __init__(self, host="127.0.0.2", port=None, refused=(), mode="normal",
                 certificate=None, require_tls=False, logins=None, broken_tls=False,
                 drop_at=None, withhold=(), deferred=(), dsn=False):
        self.host = host
        self.port = port or free_port(host)
        self.mode = mode
        self.recorder = _Recorder(refused, drop_at, withhold, deferred, dsn)
        self.recorder.stall_data = mode == "stall-data"
        self.server = None
        self.certificate = certificate
        self.broken_tls = broken_tls  # offers STARTTLS but no protocol a client may use
        self.require_tls = require_tls
        self.logins = _Logins(logins) if logins is not None else None

    @property
    def auth_attempts(self):
        """(mechanism, user, password, over TLS) of every AUTH tried."""
        return self.logins.attempts if self.logins else []

    @property
    def quit_seen(self):
        return self.recorder.quit_seen

    @property
    def release_quit(self):
        return self.recorder.release_quit

    @property
    def data_seen(self):
        return self.recorder.data_seen

    @property
    def release_data(self):
        return self.recorder.release_data

    @property
    def messages(self):
        return self.recorder.messages

    def start(self):
        if self.mode == "silent":
            self.server = _SilentServer(self.host, self.port)
        elif self.mode == "unreachable":
            self.server = _UnreachableServer(self.host, self.port)
        else:
            extra = {}
            if self.certificate:
                context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
                context.load_cert_chain(*self.certificate)
                if self.broken_tls:
                    context.minimum_version = ssl.TLSVersion.TLSv1
                    context.maximum_version = ssl.TLSVersion.TLSv1_1
                extra.update(tls_context=context, require_starttls=self.require_tls)
            if self.logins:
                extra.update(authenticator=self.logins, auth_required=True)
            self.server = _Controller(self.recorder, self.mode,
                                      hostname=self.host, port=self.port,
                                      server_hostname="remote.test", ready_timeout=10,
                                      **extra)
        self.server.start()
        return self

    def stop(self):
        self.recorder.release_quit.set()
        self.recorder.release_data.set()
        if self.server:
            self.server.stop()
            self.server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
