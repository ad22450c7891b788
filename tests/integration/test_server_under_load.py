"""korvod holds against peers that try to keep its slots or its attention: every slot held by
tricklers, non-readers and stalled TLS handshakes from several addresses (a good client is
told "too busy" at once and served once the short timeouts of a busy server have freed
slots, or at once when SESSIONS leaves room), the first error closing a session while the
server is busy, and the error and junk-command limits of one session."""

import os
import socket
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from remote_smtp import make_certificate  # noqa: E402
from server_harness import ServerTree, SmtpLine, transaction, wait_until  # noqa: E402




class BadPeers:
    """Twenty sessions from three loopback addresses that hold their slots: tricklers that
    send a byte now and then but never a line, non-readers that send a burst of greetings
    and never read the replies, and clients that stop inside the TLS handshake."""

    def __init__(self, tree):
        self.tree = tree
        self.stop = threading.Event()
        self.tricklers = [self.open("127.0.0.2") for _ in range(7)]
        self.readers = [self.open("127.0.0.3", small_buffer=True) for _ in range(7)]
        self.stalled = [self.open("127.0.0.4") for _ in range(6)]
        for conn in self.tricklers + self.readers + self.stalled:
            assert conn.line().startswith("220")
        for conn in self.stalled:
            assert conn.cmd("EHLO stall.test").startswith("250")
            while not conn.line().startswith("250 "):
                pass
            assert conn.cmd("STARTTLS").startswith("220")  # and no ClientHello ever
        for conn in self.readers:
            conn.sock.setblocking(False)
            try:
                conn.sock.send(b"HELO never.reads\r\n" * 2000)
            except OSError:
                pass
        self.threads = [threading.Thread(target=self.trickle, daemon=True)]
        for t in self.threads:
            t.start()

    def open(self, source, small_buffer=False):
        conn = SmtpLine.__new__(SmtpLine)
        conn.sock = socket.socket()
        if small_buffer:
            conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        conn.sock.settimeout(10)
        conn.sock.bind((source, 0))
        conn.sock.connect((self.tree.listen, self.tree.port))
        conn.buffer = b""
        self.tree.connections.append(conn)
        return conn

    def trickle(self):
        while not self.stop.is_set():
            for conn in self.tricklers:
                try:
                    conn.send("N")
                except OSError:
                    pass
            self.stop.wait(0.5)

    def close(self):
        self.stop.set()
        for t in self.threads:
            t.join(5)


class FullServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certs = tempfile.TemporaryDirectory(prefix="korvo-certs-")
        cls.cert, cls.key = make_certificate(cls.certs.name, "korvo.test")

    @classmethod
    def tearDownClass(cls):
        cls.certs.cleanup()

    def start(self, sessions=None):
        keys = {"TLSCERT": self.cert, "TLSKEY": self.key}
        if sessions:
            keys["SESSIONS"] = str(sessions)
        tree = ServerTree(smtp=keys)
        self.addCleanup(tree.stop)
        tree.start()
        # The harness's own look at the listener is a session that must be gone first.
        self.assertTrue(wait_until(lambda: "closing socket" in tree.output(), 10))
        bad = BadPeers(tree)
        self.addCleanup(bad.close)
        return tree, bad

    def test_bad_peers_in_every_slot_are_closed_and_a_good_client_is_served(self):
        tree, bad = self.start()
        first = tree.connect()
        self.assertRegex(first.line(), r"^421 korvo\.test too busy, try later")
        self.assertTrue(first.closed())
        began = time.monotonic()
        served = []

        def greeted():
            conn = tree.connect()
            try:
                if conn.line().startswith("220"):
                    served.append(conn)
            except (OSError, EOFError):
                pass
            return served

        # Aimed at 10 s idle under load; the bound is loose for a loaded machine.
        self.assertTrue(wait_until(greeted, 90), tree.output()[-1000:])
        print("good client greeted %.1f s after the slots were full" % (time.monotonic() - began))
        self.assertEqual(transaction(served[0]), "250 Ok, message queued")
        for conn in bad.tricklers:
            self.assertRegex(conn.line(), r"^421 korvo\.test closing idle connection")
        for conn in bad.stalled:
            self.assertTrue(conn.closed(30))
        for source in ("127.0.0.2", "127.0.0.3", "127.0.0.4"):
            self.assertTrue(wait_until(lambda: tree.output().count(
                "idle for 10 s under load, closing " + source) >= 6, 30), source)
        # Entered once, at 80 % of the slots.
        self.assertEqual(tree.output().count("16 of 20 sessions in use: short timeouts"), 1)

    def test_sessions_leave_room_and_a_good_client_is_greeted_at_once(self):
        tree, bad = self.start(sessions=40)
        good = tree.connect()
        self.assertTrue(good.line().startswith("220"))
        self.assertEqual(transaction(good), "250 Ok, message queued")
        self.assertNotIn("short timeouts", tree.output())


class StressTest(unittest.TestCase):
    def test_first_error_closes_while_busy_and_not_once_the_load_falls(self):
        tree = ServerTree(smtp={"SESSIONS": "5"})
        self.addCleanup(tree.stop)
        tree.start()
        holders = [tree.connect() for _ in range(3)]
        for h in holders:
            self.assertTrue(h.line().startswith("220"))
        busy = tree.connect()
        busy.line()
        self.assertTrue(wait_until(lambda: "4 of 5 sessions in use: short timeouts"
                                   in tree.output(), 10))
        self.assertEqual(busy.cmd("XYZZY"), "500 UNKNOWN CMD")
        self.assertRegex(busy.line(), r"^421 korvo\.test too many errors, closing")
        self.assertTrue(busy.closed())
        self.assertTrue(wait_until(lambda: "3 of 5 sessions in use: normal timeouts"
                                   in tree.output(), 10))
        self.assertEqual(holders[0].cmd("QUIT"), "221 Goodbye")
        self.assertTrue(holders[0].closed())
        calm = tree.connect()
        calm.line()
        for _ in range(3):
            self.assertEqual(calm.cmd("XYZZY"), "500 UNKNOWN CMD")
        self.assertEqual(transaction(calm), "250 Ok, message queued")


class SessionLimitTest(unittest.TestCase):
    cases = [
        # command, its reply, how many are answered before the 421, the 421's text
        ("XYZZY", "500 UNKNOWN CMD", 20, "too many errors, closing"),
        ("RCPT TO:<alice>", "503 must have sender first", 20, "too many errors, closing"),
        ("NOOP", "200 OK", 100, "too many commands without mail, closing"),
        ("RSET", "250 ok its reset", 100, "too many commands without mail, closing"),
    ]

    def test_a_session_past_its_limit_is_closed_and_a_good_one_served(self):
        tree = ServerTree()
        self.addCleanup(tree.stop)
        tree.start()
        good = tree.connect()
        good.line()
        for command, reply, limit, closing in self.cases:
            with self.subTest(command):
                bad = tree.connect()
                bad.line()
                bad.send((command + "\r\n") * (limit + 5))
                for _ in range(limit):
                    self.assertEqual(bad.line().rstrip("\r\n"), reply)
                self.assertEqual(bad.line().rstrip("\r\n"), "421 korvo.test " + closing)
                self.assertTrue(bad.closed())
                self.assertEqual(transaction(good), "250 Ok, message queued")
        output = tree.output()
        self.assertEqual(output.count("] 20 errors, closing 127.0.0.1"), 2)
        self.assertEqual(output.count("] 100 commands without mail, closing 127.0.0.1"), 2)

    def test_counts_start_over_with_every_message(self):
        tree = ServerTree()
        self.addCleanup(tree.stop)
        tree.start()
        conn = tree.connect()
        conn.line()
        for _ in range(40):
            for _ in range(3):
                self.assertEqual(conn.cmd("NOOP"), "200 OK")
            self.assertEqual(conn.cmd("XYZZY"), "500 UNKNOWN CMD")
            self.assertEqual(transaction(conn), "250 Ok, message queued")
            self.assertEqual(conn.cmd("RSET"), "250 ok its reset")
        self.assertEqual(conn.cmd("QUIT"), "221 Goodbye")


if __name__ == "__main__":
    unittest.main()
