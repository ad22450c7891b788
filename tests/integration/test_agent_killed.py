"""korvod1 killed (SIGKILL) in the middle of a queue run over a few thousand entries, then run
again: every message is in its mailbox, none is half, the second run takes the dead run's
locks at once instead of waiting an hour for them, and no queue entry is left. A message
whose append was complete when the kill came but whose entry was not yet removed may arrive
twice (never more); nothing else does."""

import mailbox
import os
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from remote_tree import RemoteTree  # noqa: E402
from server_harness import wait_until  # noqa: E402

ENTRIES = 3000
USERS = ("alice", "bob", "carol")


def body(number):
    lines = ["Subject: run %04d" % number, "", "message %04d" % number]
    lines += ["From line %d of message %04d, quoted in the mailbox" % (i, number) for i in range(3)]
    lines += ["%04d " % number + "x" * 900] * 4
    return "\n".join(lines) + "\n"


def subjects_in(path):
    """Subject of each message of a mailbox, with its body checked whole."""
    found = []
    box = mailbox.mbox(path, create=False)
    try:
        for key in box.keys():
            message = box[key]
            subject = message["Subject"]
            number = int(subject.split()[1])
            text = body(number).split("\n\n", 1)[1].replace("\nFrom ", "\n>From ")
            payload = message.get_payload()
            # The last message of the file keeps the empty line that ends it.
            if payload.endswith("\n\n"):
                payload = payload[:-1]
            assert payload == text, "message %d is not whole: %r" % (number, payload[-200:])
            found.append(subject)
    finally:
        box.close()
    return found


class AgentKilled(unittest.TestCase):
    def setUp(self):
        self.tree = RemoteTree(users=USERS)
        self.tree.set("_GLOBAL", "DEBUG", "0")
        self.sent = []
        for number in range(ENTRIES):
            user = USERS[number % len(USERS)]
            self.tree.queue(number, "<joe@far.test>", ["<%s>" % user], body(number))
            self.sent.append("run %04d" % number)

    def tearDown(self):
        self.tree.cleanup()

    def delivered(self):
        total = 0
        for user in USERS:
            text = self.tree.read("mail", "users", user, "main.mbx") or b""
            total += text.count(b"\nSubject: run ")
        return total

    def locks(self):
        found = [n for n in os.listdir(self.tree.spool) if n.startswith("_")]
        for user in USERS:
            found += [n for n in os.listdir(os.path.join(self.tree.users, user))
                      if n != "main.mbx"]
        return found

    def stopped_holding_a_lock(self, process):
        """Stops the process; True (left stopped) when it holds a lock, else it goes on."""
        process.send_signal(signal.SIGSTOP)
        stat = "/proc/%d/stat" % process.pid
        wait_until(lambda: open(stat).read().rsplit(")", 1)[1].split()[0] in "Tt", 5)
        if self.locks():
            return True
        process.send_signal(signal.SIGCONT)
        return False

    def test_second_run_delivers_everything_after_a_kill(self):
        program = os.path.join(os.environ["KORVO_BIN_DIR"], "korvod1")
        first = subprocess.Popen([program, "-qr"], cwd=self.tree.root, env=self.tree.env(),
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(wait_until(lambda: self.delivered() >= ENTRIES // 3, 120))
            # The kill comes while the run holds a lock, so that it leaves the lock behind:
            # the run is stopped at moments until it is caught holding one.
            self.assertTrue(wait_until(lambda: self.stopped_holding_a_lock(first), 60))
        finally:
            first.send_signal(signal.SIGKILL)
            first.wait()
        self.assertLess(self.delivered(), ENTRIES, "the run ended before the kill")
        self.assertTrue(self.locks())

        second = self.tree.run_agent("-qr", timeout=600)
        self.assertEqual(second.returncode, 0, second.stderr[-2000:])
        waited = [l for l in self.tree.syslog().splitlines() if "not removed" in l]
        self.assertEqual(waited, [], "the second run gave up on the dead run's locks")

        found = []
        for user in USERS:
            found += subjects_in(os.path.join(self.tree.users, user, "main.mbx"))
        self.assertEqual(sorted(set(found)), sorted(self.sent))
        self.assertLessEqual(len(found) - len(self.sent), 1, "more than one message twice")
        # A kill between the removal of a finished entry and that of its body leaves the body
        # (and the dead run's lock on the entry) behind: never an entry, never more than one.
        left = sorted(n for n in os.listdir(self.tree.spool) if n != "SYSLOG.TXT")
        self.assertFalse([n for n in left if n.startswith("Q")], left)
        self.assertLessEqual(len([n for n in left if n.startswith("D")]), 1, left)
        self.assertLessEqual(len(left), 2, left)
        for user in USERS:
            self.assertEqual(sorted(os.listdir(os.path.join(self.tree.users, user))),
                             ["main.mbx"])


if __name__ == "__main__":
    unittest.main()
