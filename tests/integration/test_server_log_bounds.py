"""korvod's log cannot fill the disk: sessions that repeat one command without reading add a
few lines each, with one line for what was left out, while a good client is served; and the
log moves to SYSLOG.BAK once it reaches LOGSIZE."""

import os
import socket
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_harness import ServerTree, transaction, wait_until  # noqa: E402




class NonReaders:
    """Sessions that send "EHLO x" as fast as the server takes it and never read a reply."""

    def __init__(self, tree, count, source="127.0.0.5"):
        self.stop = threading.Event()
        self.socks = []
        for _ in range(count):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.bind((source, 0))
            s.connect((tree.listen, tree.port))
            s.settimeout(0.2)
            self.socks.append(s)
        self.thread = threading.Thread(target=self.push, daemon=True)
        self.thread.start()

    def push(self):
        chunk = b"EHLO x\r\n" * 2000
        while not self.stop.is_set():
            for s in self.socks:
                try:
                    s.send(chunk)
                except OSError:
                    pass

    def close(self):
        self.stop.set()
        self.thread.join(10)
        for s in self.socks:
            s.close()


class LogGrowthTest(unittest.TestCase):
    def test_non_readers_add_a_few_lines_each(self):
        tree = ServerTree()
        self.addCleanup(tree.stop)
        tree.start()
        before = len(tree.syslog())
        pushers = NonReaders(tree, 10)
        self.addCleanup(pushers.close)
        self.assertTrue(wait_until(lambda: tree.syslog().count('<"EHLO x"') >= 200, 20))
        good = tree.connect()
        self.assertTrue(good.line().startswith("220"))
        for _ in range(3):
            self.assertEqual(transaction(good), "250 Ok, message queued")
        self.assertEqual(good.cmd("QUIT"), "221 Goodbye")
        pushers.close()
        # Each closed session says how many of its greetings were left out.
        self.assertTrue(wait_until(lambda: tree.syslog().count('"EHLO ..." repeated') == 10, 20))
        log = tree.syslog()
        self.assertEqual(log.count('<"EHLO x"'), 10 * 20)
        grown = len(log) - before
        print("log grew by %d bytes" % grown)
        self.assertLess(grown, 200 * 1024)


class LogSizeTest(unittest.TestCase):
    def test_log_moves_to_its_backup_at_logsize(self):
        limit = 20000
        tree = ServerTree(smtp={"LOGSIZE": str(limit)})
        self.addCleanup(tree.stop)
        tree.start()
        conn = tree.connect()
        conn.line()
        backup = os.path.join(tree.spool, "SYSLOG.BAK")
        sizes = []
        for n in range(60):
            self.assertEqual(transaction(conn, "<bob>"), "250 Ok, message queued")
            sizes.append(len(tree.syslog()))
        self.assertTrue(os.path.exists(backup))
        # Lines are written in batches, so a file passes the limit by at most one of them.
        self.assertLess(max(sizes), limit + 20000)
        with open(backup, "rb") as f:
            self.assertGreaterEqual(len(f.read()), limit)
        self.assertEqual(conn.cmd("NOOP"), "200 OK")
        self.assertTrue(wait_until(lambda: '>"200 OK"' in tree.syslog(), 10))


if __name__ == "__main__":
    unittest.main()
