"""korvod serves everyone while one peer misbehaves: a client that never reads its replies,
twenty of them, clients that trickle bytes, a name lookup that answers slowly, a lock held
by another program, too many sessions from one address, stray datagrams on the window's
socket, and SIGTERM while replies back up. Each case has a good client that must be served."""

import os
import select
import signal
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_harness import (ServerTree, SmtpLine, outside_address,  # noqa: E402
                            transaction, wait_until)




class Pusher:
    """A client that sends commands without end and never reads a reply."""

    def __init__(self, tree, first=b""):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.sock.connect((tree.listen, tree.port))
        self.first = first
        self.sent = 0
        self.thread = threading.Thread(target=self.push, daemon=True)
        self.thread.start()

    def push(self):
        # Neither junk nor errors, so the limits leave them alone (TLS is not offered here:
        # a 454 each), and two kinds in turn are each logged, so each reply can be counted.
        chunk = b"HELO x\r\nSTARTTLS\r\n" * 5000
        try:
            if self.first:
                self.sock.sendall(self.first)
            for _ in range(100):  # 6 MB
                self.sock.sendall(chunk)
                self.sent += len(chunk)
        except OSError:
            pass

    def close(self):
        # Ends the blocked send, then resets the connection, as a client that gives up does.
        try:
            self.sock.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        self.thread.join(10)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()


def transaction_rest(conn):
    """The rest of a transaction after its MAIL; the reply to the final dot."""
    assert conn.cmd("RCPT TO:<alice>").startswith("250")
    assert conn.cmd("DATA").startswith("354")
    conn.send("Subject: held\r\n\r\nheld\r\n.\r\n")
    return conn.line().rstrip("\r\n")


def greeted(conn, deadline):
    ready, _, _ = select.select([conn.sock], [], [], deadline)
    return bool(ready) and conn.line().startswith("220")


class NeverReadsTest(unittest.TestCase):
    def setUp(self):
        self.tree = ServerTree()
        self.tree.start()
        self.pushers = []

    def tearDown(self):
        for p in self.pushers:
            p.close()
        self.tree.stop()

    def replies_logged(self):
        return self.tree.output().count('>"250 pleased to meet you')

    def test_one_pusher_beside_a_good_client(self):
        self.pushers.append(Pusher(self.tree))
        # The server has stopped reading it: what it sent waits in the kernel's buffers.
        self.assertTrue(wait_until(lambda: self.replies_logged() > 500, 20))
        good = self.tree.connect()
        self.assertTrue(good.line().startswith("220"))
        self.assertEqual(transaction(good), "250 Ok, message queued")
        before = self.replies_logged()
        self.assertEqual(good.cmd("NOOP"), "200 OK")
        # Its replies are bounded: the pusher was not served on while nothing was read.
        self.assertLess(self.replies_logged() - before, 2000)
        self.assertLess(self.pushers[0].sent, 6 * 1024 * 1024)

    def test_twenty_pushers_and_a_21st_once_one_leaves(self):
        for _ in range(20):
            self.pushers.append(Pusher(self.tree))
        self.assertTrue(wait_until(lambda: self.tree.output().count(" accept from ") >= 20, 20))
        extra = self.tree.connect()
        self.assertRegex(extra.line(), r"^421 korvo\.test too busy, try later")
        self.pushers.pop(7).close()
        again = []

        def served():
            conn = self.tree.connect()
            if conn.line().startswith("220"):
                again.append(conn)
            return again

        self.assertTrue(wait_until(served, 20))
        self.assertEqual(transaction(again[0]), "250 Ok, message queued")

    def test_sigterm_while_replies_back_up(self):
        self.pushers.append(Pusher(self.tree, b"MAIL FROM:<p@q>\r\n"))
        self.assertTrue(wait_until(lambda: self.replies_logged() > 500, 20))
        self.assertEqual(len(self.tree.spool_files("_")), 1)
        self.tree.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.tree.proc.wait(30), 0)
        self.assertEqual(self.tree.spool_files("_"), [])


class TimeoutTest(unittest.TestCase):
    """No peer holds a slot for ever: the idle time counts from the last complete line, and
    output that is not taken counts like silence (on a scaled clock)."""

    def test_tricklers_are_closed_and_a_good_client_is_served(self):
        # Fifteen clients (too few for the short timeouts of a busy server) that send a byte
        # now and then but never a whole line.
        tree = ServerTree(timer_scale=200)  # a minute every 0.3 s: idle after about 2 s
        tree.start()
        stop = threading.Event()
        tricklers = [tree.connect() for _ in range(15)]
        try:
            for t in tricklers:
                self.assertTrue(t.line().startswith("220"))

            def trickle():
                while not stop.is_set():
                    for t in tricklers:
                        try:
                            t.send("N")
                        except OSError:
                            pass
                    time.sleep(0.05)

            thread = threading.Thread(target=trickle, daemon=True)
            thread.start()
            extra = tree.connect()
            self.assertTrue(greeted(extra, 30))
            self.assertEqual(transaction(extra), "250 Ok, message queued")
            for t in tricklers:
                self.assertRegex(t.line(), r"^421 korvo\.test closing idle connection")
            stop.set()
            thread.join(5)
        finally:
            stop.set()
            tree.stop()


    def test_output_not_taken_closes_after_the_idle_time(self):
        tree = ServerTree(timer_scale=200)
        tree.start()
        pusher = Pusher(tree, b"MAIL FROM:<p@q>\r\n")
        try:
            # The minute timer goes on while the pusher's replies stall, and the stall closes
            # it like silence would; its transaction leaves nothing behind.
            self.assertTrue(wait_until(lambda: "output not taken for" in tree.output(), 30),
                            tree.output()[-2000:])
            self.assertIn("queue run 0 msgs", tree.output())
            self.assertTrue(wait_until(lambda: tree.spool_files() == [], 10), tree.spool_files())
            good = tree.connect()
            self.assertTrue(good.line().startswith("220"))
            self.assertEqual(transaction(good), "250 Ok, message queued")
        finally:
            pusher.close()
            tree.stop()


class SlowLookupTest(unittest.TestCase):
    """A lookup that answers late parks its session only: a session whose lookup started
    later but answers at once is answered first."""

    cases = [
        # what waits, the hold file's name, the slow session's source, its command, its reply
        ("RCPT host", "slow.test", "127.0.0.1", "RCPT TO:<x@slow.test>",
         "250 ok, its for <x@slow.test>"),
        ("MAIL reverse", "127.0.0.2", "127.0.0.2", "MAIL FROM:<late@client.test>",
         "250 great, its from <late@client.test>"),
    ]

    def test_slow_lookup_waits_alone(self):
        for name, hold_name, source, command, reply in self.cases:
            with self.subTest(name):
                tree = ServerTree()
                hold = os.path.join(tree.root, "hold")
                os.mkdir(hold)
                tree.extra_env["KORVO_LOOKUP_HOLD"] = hold
                tree.host_lines = ["10.9.9.8 slow.test", "10.9.9.9 remote.test"]
                tree.write()
                try:
                    tree.start()
                    slow = SmtpLine(tree.port, source, "127.0.0.1")
                    tree.connections.append(slow)
                    slow.line()
                    if command.startswith("RCPT"):
                        slow.cmd("MAIL FROM:<a@b>")
                    open(os.path.join(hold, hold_name), "w").close()
                    slow.send(command + "\r\n")
                    fast = tree.connect()
                    fast.line()
                    self.assertEqual(transaction(fast, "<y@remote.test>"),
                                     "250 Ok, message queued")
                    ready, _, _ = select.select([slow.sock], [], [], 0)
                    self.assertEqual(ready, [], "the slow session was answered before its lookup")
                    os.remove(os.path.join(hold, hold_name))
                    self.assertEqual(slow.line().rstrip("\r\n"), reply)
                    self.assertEqual(slow.cmd("NOOP"), "200 OK")
                finally:
                    tree.stop()


class LookupCacheTest(unittest.TestCase):
    """What a lookup found is used again for a few seconds, so the next lines for the same
    names wait for no lookup (here: one that would be held); a name that did not resolve is
    asked again."""

    def test_answers_are_kept_and_failures_are_not(self):
        tree = ServerTree()
        hold = os.path.join(tree.root, "hold")
        os.mkdir(hold)
        tree.extra_env["KORVO_LOOKUP_HOLD"] = hold
        tree.host_lines = ["10.9.9.9 remote.test"]
        tree.write()
        try:
            tree.start()
            first = SmtpLine(tree.port, "127.0.0.2", "127.0.0.1")
            tree.connections.append(first)
            first.line()
            self.assertTrue(first.cmd("MAIL FROM:<a@client.test>").startswith("250"))
            self.assertTrue(first.cmd("RCPT TO:<y@remote.test>").startswith("250"))
            self.assertFalse(first.cmd("RCPT TO:<x@new.test>").startswith("250"))
            for name in ("remote.test", "127.0.0.2"):
                open(os.path.join(hold, name), "w").close()
            # Both lookups would be held now: the kept answers serve.
            second = SmtpLine(tree.port, "127.0.0.2", "127.0.0.1")
            tree.connections.append(second)
            second.line()
            second.sock.settimeout(3)
            self.assertTrue(second.cmd("MAIL FROM:<b@client.test>").startswith("250"))
            self.assertTrue(second.cmd("RCPT TO:<z@remote.test>").startswith("250"))
            tree.host_lines.append("10.9.9.7 new.test")
            tree.write()
            self.assertTrue(second.cmd("RCPT TO:<x@new.test>").startswith("250"))
        finally:
            tree.stop()


class LockTest(unittest.TestCase):
    def setUp(self):
        self.tree = ServerTree()
        # korvod's lock table holds one slot per session; 19 for these tests' 20 sessions, so
        # that transactions can hold every slot.
        self.tree.extra_env["KORVO_LOCK_SLOTS"] = "19"
        self.tree.start()

    def tearDown(self):
        self.tree.stop()

    def socket_of(self, conn):
        """korvod's socket number for the connection, from its accept line."""
        port = conn.sock.getsockname()[1]
        found = []

        def look():
            for line in self.tree.output().splitlines():
                if line.endswith("accept from 127.0.0.1 port %d" % port):
                    found.append(int(line.split("[")[1].split("]")[0]))
            return found

        self.assertTrue(wait_until(look, 10))
        return found[0]

    def test_lock_of_another_program_is_passed_by(self):
        slow = self.tree.connect()
        slow.line()
        fd = self.socket_of(slow)
        # Another program holds the locks of the names this session's MAIL would take first.
        now = int(time.time())
        locks = []
        for n in range(now - 2, now + 20):
            name = "_%03X%04X.~MD" % (fd, n & 0xFFFF)
            path = os.path.join(self.tree.spool, name)
            with open(path, "w", newline="") as f:
                f.write("1\r\nQ%03X%04X.SMD\r\n%s\r\n%d\r\n" % (fd, n & 0xFFFF, time.ctime(),
                                                               os.getpid()))
            locks.append(name)
        good = self.tree.connect()
        good.line()
        self.assertEqual(slow.cmd("MAIL FROM:<a@b>"), "250 great, its from <a@b>")
        self.assertEqual(transaction(good), "250 Ok, message queued")
        self.assertEqual(slow.cmd("RCPT TO:<bob>"), "250 ok, its for <bob>")
        self.assertEqual(slow.cmd("DATA")[:3], "354")
        slow.send("Subject: s\r\n\r\nslow\r\n.\r\n")
        self.assertEqual(slow.line(), "250 Ok, message queued\r\n")
        # Its entry took a free number; the other program's locks are untouched.
        self.assertEqual(sorted(set(self.tree.spool_files("_")) & set(locks)), sorted(locks))
        entries = [n for n in self.tree.spool_files("Q") if n.startswith("Q%03X" % fd)]
        self.assertEqual(len(entries), 1)
        self.assertNotIn("_" + entries[0][1:9] + ".~MD", locks)

    def test_mail_without_a_free_lock_slot_is_told_to_come_back(self):
        # Nineteen transactions hold every lock slot; the twentieth MAIL is answered at once
        # and may try again once a slot is free, while the others are served.
        holders = [self.tree.connect() for _ in range(19)]
        for h in holders:
            h.line()
            self.assertEqual(h.cmd("MAIL FROM:<h@b>"), "250 great, its from <h@b>")
        waiting = self.tree.connect()
        waiting.line()
        self.assertEqual(waiting.cmd("MAIL FROM:<w@b>"), "451 try again later")
        self.assertEqual(holders[3].cmd("RCPT TO:<alice>"), "250 ok, its for <alice>")
        self.assertEqual(holders[7].cmd("RSET"), "250 ok its reset")
        self.assertEqual(waiting.cmd("MAIL FROM:<w@b>"), "250 great, its from <w@b>")
        self.assertEqual(waiting.cmd("RCPT TO:<bob>"), "250 ok, its for <bob>")
        self.assertEqual(holders[3].cmd("DATA")[:3], "354")
        holders[3].send("Subject: h\r\n\r\nheld\r\n.\r\n")
        self.assertEqual(holders[3].line(), "250 Ok, message queued\r\n")
        self.assertIn("all 19 lock slots held, MAIL refused", self.tree.output())


class FullLockTableTest(unittest.TestCase):
    def test_every_session_may_hold_a_transaction(self):
        # Twenty transactions at once, one in each slot: the lock slots never run out first.
        tree = ServerTree()
        self.addCleanup(tree.stop)
        tree.start()
        holders = [tree.connect() for _ in range(20)]
        for h in holders:
            h.line()
            self.assertEqual(h.cmd("MAIL FROM:<h@b>"), "250 great, its from <h@b>")
        for h in holders[:3]:
            self.assertEqual(transaction_rest(h), "250 Ok, message queued")
        self.assertNotIn("lock slots held", tree.output())


class SlowLookupsTest(unittest.TestCase):
    def test_many_slow_lookups_hold_up_no_one_else(self):
        tree = ServerTree()
        hold = os.path.join(tree.root, "hold")
        os.mkdir(hold)
        tree.extra_env["KORVO_LOOKUP_HOLD"] = hold
        names = ["slow%d.test" % i for i in range(8)]
        tree.host_lines = ["10.9.9.8 " + " ".join(names), "10.9.9.9 remote.test"]
        tree.write()
        try:
            tree.start()
            slow = []
            for name in names:
                open(os.path.join(hold, name), "w").close()
                conn = tree.connect()
                conn.line()
                conn.cmd("MAIL FROM:<a@b>")
                conn.send("RCPT TO:<x@%s>\r\n" % name)
                slow.append(conn)
            fast = tree.connect()
            fast.line()
            self.assertEqual(transaction(fast, "<y@remote.test>"), "250 Ok, message queued")
            for name, conn in zip(names, slow):
                os.remove(os.path.join(hold, name))
                self.assertEqual(conn.line(), "250 ok, its for <x@%s>\r\n" % name)
        finally:
            tree.stop()


class PeerLimitTest(unittest.TestCase):
    @unittest.skipUnless(outside_address(), "no address outside the loopback network")
    def test_eleventh_session_from_one_address_gets_421(self):
        outside = outside_address()
        # A peer outside the loopback network needs a listener on that address (the
        # machine's own address only).
        tree = ServerTree(listen=outside)
        try:
            tree.start()
            conns = [tree.connect(outside) for _ in range(10)]
            for c in conns:
                self.assertTrue(c.line().startswith("220"))
            eleventh = tree.connect(outside)
            self.assertRegex(eleventh.line(), r"^421 korvo\.test too many connections")
            self.assertTrue(eleventh.closed())
            self.assertEqual(transaction(conns[3]), "250 Ok, message queued")
            conns[0].cmd("QUIT")
            again = tree.connect(outside)
            self.assertTrue(again.line().startswith("220"))
        finally:
            tree.stop()

    def test_loopback_peers_may_hold_every_slot(self):
        tree = ServerTree()
        try:
            tree.start()
            conns = [tree.connect() for _ in range(20)]
            for c in conns:
                self.assertTrue(c.line().startswith("220"))
        finally:
            tree.stop()


class DatagramTest(unittest.TestCase):
    """Whatever another program sends to korvod's window socket, nothing crashes it; only
    window commands are taken."""

    cases = [
        # message, wParam, lParam
        (1027, 0, 0x41),  # the old line message with a "pointer"
        (1027, 3, -1),
        (1026, 5, 32),  # a socket notification for a made-up socket
        (1026, 2**64 - 1, 2**63 - 1),
        (1025, 4, 8),
        (1028, 0, 1),  # a resume of slot 0
        (1028, 2**32, -2**63),
        (0x0113, 15, 0),  # WM_TIMER of the queue timer
        (0x0010, 0, 0),  # WM_CLOSE
        (0x0002, 0, 0),  # WM_DESTROY
        (0xFFFFFFFF, 0, 0),
    ]

    def test_datagrams(self):
        tree = ServerTree()
        try:
            tree.start()
            conn = tree.connect()
            conn.line()
            run = os.path.join(tree.root, "run")
            names = [n for n in os.listdir(run) if n.startswith("KORVOD.")]
            self.assertEqual(len(names), 1, names)
            target = os.path.join(run, names[0])
            with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as s:
                for message, wp, lp in self.cases:
                    s.sendto(struct.pack("<IIQq", 0x4B525731, message, wp, lp), target)
                s.sendto(b"short", target)
                s.sendto(struct.pack("<IIQq", 0x4B525731, 0x0111, 7003, 0), target)
            self.assertTrue(wait_until(lambda: "1 connections" in tree.output(), 30))
            self.assertIsNone(tree.proc.poll())
            self.assertEqual(tree.output().count("from another program dropped"),
                             len(self.cases))
            self.assertEqual(transaction(conn), "250 Ok, message queued")
        finally:
            tree.stop()


if __name__ == "__main__":
    unittest.main()
