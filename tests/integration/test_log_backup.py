"""The previous run's log, kept by a korvod start, is SYSLOG.BAK beside SYSLOG.TXT in the
spool, however many dots the mail tree's path holds: a file that lies where the path cut at
its first dot would point (outside the spool) is left alone."""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_harness import ServerTree  # noqa: E402


def read(path):
    with open(path, "rb") as f:
        return f.read()


class LogBackup(unittest.TestCase):
    def test_backup_is_beside_the_log_whatever_dots_the_path_holds(self):
        for folder in ("first.last/mail", "srv/mail.d", ".local/share/korvo"):
            with self.subTest(folder=folder):
                tree = ServerTree()
                self.addCleanup(tree.stop)
                # The tree moves to a path with a dot in one of its directories.
                moved = os.path.join(tree.root, folder)
                os.makedirs(os.path.dirname(moved))
                shutil.move(tree.mail, moved)
                tree.mail = moved
                tree.spool = os.path.join(moved, "SPOOL")
                tree.users = os.path.join(moved, "users")
                tree.cfg = os.path.join(moved, "CFG")
                tree.ini["_GLOBAL"]["MAILDIR"] = moved
                tree.write()
                log = os.path.join(tree.spool, "SYSLOG.TXT")
                with open(log, "wb") as f:
                    f.write(b"the previous run\r\n")
                outside = moved[:moved.index(".")] + ".BAK"
                with open(outside, "wb") as f:
                    f.write(b"somebody's file\r\n")
                tree.start()
                self.assertEqual(read(outside), b"somebody's file\r\n")
                self.assertEqual(read(os.path.join(tree.spool, "SYSLOG.BAK")),
                                 b"the previous run\r\n")
                self.assertNotIn(b"the previous run", read(log))
                tree.stop()


if __name__ == "__main__":
    unittest.main()
