"""MTA-STS for direct delivery, against a name server on loopback (dnsmasq: the MX of
remote.test and its _mta-sts TXT record), an HTTPS server on loopback serving the policy with
a certificate of a private authority, and a recording SMTP peer with STARTTLS. In enforce mode
mail goes only to an exchanger the policy names and only over verified TLS; testing mode
delivers and logs what enforce would refuse; a new id in the TXT record fetches the policy
again, and a policy is kept in the spool between runs."""

import http.server
import os
import ssl
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.environ.get("KORVO_SOURCE_DIR", "."), "tests", "support"))

import name_server  # noqa: E402
from remote_smtp import Certificates, RemoteSmtp, free_port  # noqa: E402
from remote_tree import RemoteTree  # noqa: E402

BODY = "From: joe@far.test\nSubject: sts\n\nsome text\n"
MX = "mx1.remote.test"


class PolicyServer:
    """HTTPS on 127.0.0.3 serving self.policy at /.well-known/mta-sts.txt."""

    def __init__(self, cert, key):
        self.policy = ""
        self.fetches = 0
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                if self.path != "/.well-known/mta-sts.txt":
                    self.send_error(404)
                    return
                outer.fetches += 1
                data = outer.policy.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.port = free_port("127.0.0.3")
        self.server = http.server.HTTPServer(("127.0.0.3", self.port), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


@unittest.skipUnless(name_server.available(), "dnsmasq is not installed")
class MtaStsTest(Certificates, unittest.TestCase):
    certificate_names = (MX, "mta-sts.remote.test")

    def setUp(self):
        self.mx_cert = self.certificates[MX]
        self.tree = RemoteTree()
        self.addCleanup(self.tree.cleanup)
        self.web = PolicyServer(*self.certificates["mta-sts.remote.test"])
        self.addCleanup(self.web.stop)
        self.port = free_port("127.0.0.2")
        self.tree.hosts("127.0.0.2 %s" % MX, "127.0.0.3 mta-sts.remote.test", port=self.port)
        self.tree.service_lines = ["https %d/tcp" % self.web.port]
        self.tree.write()
        self.number = 0

    def name_server(self, sts_id):
        ns = name_server.NameServer(mx=[("remote.test", MX, 10)],
                                    txt=[("_mta-sts.remote.test", "v=STSv1; id=%s" % sts_id)])
        ns.start()
        self.addCleanup(ns.stop)
        return ns

    def peer(self, **kw):
        server = RemoteSmtp("127.0.0.2", self.port, **kw).start()
        self.addCleanup(server.stop)
        return server

    def send(self, ns):
        """One message to remote.test through the agent; True when the entry was finished."""
        self.number += 1
        entry = self.tree.queue(self.number, "<joe@far.test>", ["<r@remote.test>"], BODY)
        done = self.tree.run_agent(entry, env={"SSL_CERT_FILE": self.bundle,
                                               "KORVO_RESOLVER": ns.resolver})
        self.assertEqual(done.returncode, 0, done.stderr)
        return not os.path.exists(entry)

    def policy(self, mode, mx=MX):
        self.web.policy = "version: STSv1\nmode: %s\nmx: %s\nmax_age: 86400\n" % (mode, mx)

    def test_enforce_sends_only_to_named_exchangers_over_verified_tls(self):
        ns = self.name_server("one")
        smtp = self.peer(certificate=self.mx_cert)
        self.policy("enforce")
        self.assertTrue(self.send(ns), self.tree.syslog())
        self.assertEqual(len(smtp.messages), 1)
        self.assertIn("MTA-STS policy of remote.test: enforce, 1 mx", self.tree.syslog())
        # The policy is kept: the next message asks the web server nothing.
        self.assertTrue(self.send(ns))
        self.assertEqual(self.web.fetches, 1)
        smtp.stop()
        # An exchanger without STARTTLS gets nothing while the policy is in force.
        clear = self.peer()
        self.assertFalse(self.send(ns))
        self.assertEqual(clear.messages, [])
        self.assertIn("remote.test takes mail over TLS only: its mail waits", self.tree.syslog())

    def test_a_policy_naming_other_exchangers(self):
        cases = [("enforce", False, "[E] MTA-STS of remote.test: %s is not one of its mx: "
                                    "not tried" % MX),
                 ("testing", True, "MTA-STS of remote.test: %s is not one of its mx "
                                   "(testing)" % MX)]
        smtp = self.peer(certificate=self.mx_cert)
        for number, (mode, delivered, logged) in enumerate(cases, start=1):
            with self.subTest(mode):
                # A new id in the TXT record makes the agent fetch the changed policy.
                ns = self.name_server("id%d" % number)
                self.policy(mode, mx="*.elsewhere.test")
                self.assertEqual(self.send(ns), delivered, self.tree.syslog())
                self.assertEqual(len(smtp.messages), 1 if delivered else 0)
                self.assertIn(logged, self.tree.syslog())
                ns.stop()
        self.assertEqual(self.web.fetches, 2)


if __name__ == "__main__":
    unittest.main()
