"""SIGHUP as a service manager's reload and logrotate send it: korvod reads KORVO.INI again,
moves its listener to a changed LISTEN and PORT (the old one closed, a session that was open
goes on), opens SYSLOG.TXT again after it was renamed and logs "Reloaded"; a configuration it
could not start with is refused and it keeps listening as before. The notify socket of a
Type=notify service hears READY=1 once it listens, RELOADING=1 and READY=1 around a reload and
STOPPING=1 at its end."""

import os
import signal
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_harness import ServerTree, free_port, wait_until  # noqa: E402


def answers(address, port):
    try:
        with socket.create_connection((address, port), timeout=2) as s:
            s.settimeout(5)
            return s.recv(100).startswith(b"220")
    except OSError:
        return False


class Reload(unittest.TestCase):
    def setUp(self):
        self.tree = ServerTree()
        self.addCleanup(self.tree.stop)
        # The service manager's end of Type=notify.
        self.notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(self.notify.close)
        self.notify.bind(os.path.join(self.tree.root, "notify"))
        self.notify.settimeout(10)
        self.tree.extra_env["NOTIFY_SOCKET"] = os.path.join(self.tree.root, "notify")
        self.proc = self.tree.start()
        self.assertEqual(self.notify.recv(100), b"READY=1")
        self.log = os.path.join(self.tree.spool, "SYSLOG.TXT")

    def hangup(self):
        os.kill(self.proc.pid, signal.SIGHUP)

    def test_a_changed_listener_moves_and_the_log_is_opened_again(self):
        old_port = self.tree.port
        session = self.tree.connect()
        session.line()
        self.assertTrue(session.cmd("HELO client.test").startswith("250"))
        os.rename(self.log, self.log + ".1")  # what logrotate does before it signals
        new_port = free_port("127.0.0.2")
        self.tree.ini["_SMTP"].update({"LISTEN": "127.0.0.2", "PORT": str(new_port)})
        self.tree.write()
        self.hangup()
        self.assertTrue(wait_until(lambda: "Reloaded" in self.tree.syslog(), 10),
                        self.tree.output())
        self.assertTrue(answers("127.0.0.2", new_port))
        self.assertFalse(answers("127.0.0.1", old_port))
        self.assertTrue(session.cmd("NOOP").startswith("2"))  # the open session goes on
        self.assertEqual([self.notify.recv(100), self.notify.recv(100)],
                         [b"RELOADING=1", b"READY=1"])
        with open(self.log + ".1", "rb") as f:
            self.assertNotIn(b"Reloaded", f.read())
        self.assertIsNone(self.proc.poll())

    def test_a_configuration_it_cannot_use_is_refused(self):
        self.tree.ini["_SMTP"]["PORT"] = "notaport"
        self.tree.write()
        self.hangup()
        line = "[E] Not reloaded: KORVO.INI [_SMTP] PORT=notaport: not a number from 1 to 65535"
        self.assertTrue(wait_until(lambda: line in self.tree.syslog(), 10), self.tree.syslog())
        self.assertTrue(answers("127.0.0.1", self.tree.port))
        self.assertIsNone(self.proc.poll())
        self.assertEqual([self.notify.recv(100), self.notify.recv(100)],
                         [b"RELOADING=1", b"READY=1"])
        self.proc.terminate()
        self.assertEqual(self.proc.wait(10), 0)
        self.assertEqual(self.notify.recv(100), b"STOPPING=1")


if __name__ == "__main__":
    unittest.main()
