"""korvod stopped by SIGTERM, as its service manager stops it, while its agents append saved
messages to mailboxes: it tells them to stop at their next safe point and waits for them, so
none is left running for the manager to kill when korvod has ended (systemd kills the rest of
the unit then). Every accepted message is then in its mailbox exactly once, whole, or still
waits whole in the spool; a queue run delivers the rest, each once."""

import mailbox
import os
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_harness import (BIN_DIR, ServerTree, alive, bin_with_agent_wrapper,  # noqa: E402
                            wait_until)

MESSAGES = 120
LINES = 1500  # about 100 KB: an append takes a while
USERS = ("alice", "bob")

WRAPPER = """#!/bin/sh
# Stands in for korvod1: notes its process id, waits while the hold file exists, then
# becomes the real agent (same process).
: > "$KORVO_AGENT_LOG/pid.$$"
while [ -e "$KORVO_AGENT_LOG/hold" ]; do sleep 0.02; done
exec "$(dirname "$0")/korvod1.real" "$@"
"""


def text(number):
    lines = ["TOKEN %04d BEGIN" % number]
    lines += ["line %04d of message %04d %s" % (i, number, "." * 40) for i in range(LINES)]
    return "\n".join(lines + ["TOKEN %04d END" % number]) + "\n"


class StoppedWhileAgentsAppend(unittest.TestCase):
    def setUp(self):
        self.bin = bin_with_agent_wrapper(WRAPPER)
        self.addCleanup(shutil.rmtree, self.bin, True)
        self.log = os.path.join(self.bin, "log")
        os.mkdir(self.log)
        self.hold = os.path.join(self.log, "hold")
        open(self.hold, "w").close()
        self.tree = ServerTree(users=USERS, smtp={"QUEUEMAIL": "0"})
        self.tree.bin_dir = self.bin
        self.tree.extra_env["KORVO_AGENT_LOG"] = self.log
        self.addCleanup(self.end_agents)
        self.addCleanup(self.tree.stop)

    def agents_alive(self):
        return [int(n[4:]) for n in os.listdir(self.log) if n.startswith("pid.")
                and alive(int(n[4:]))]

    def end_agents(self):
        for pid in self.agents_alive():
            os.kill(pid, signal.SIGKILL)

    def copies(self, settled=True):
        """Token -> number of whole copies in the mailboxes; a cut copy fails the test once
        deliveries have settled (while they go on, the last copy may be one being appended)."""
        found = {}
        for user in USERS:
            path = os.path.join(self.tree.users, user, "main.mbx")
            if not os.path.exists(path):
                continue
            box = mailbox.mbox(path, create=False)
            try:
                for message in box:
                    body = message.get_payload()
                    words = body.split()
                    if len(words) < 2 and not settled:
                        continue  # a copy whose text has not come yet
                    number = int(words[1])
                    whole = body.startswith(text(number))
                    if not whole and not settled:
                        continue
                    self.assertTrue(whole, "cut copy of %d" % number)
                    found[number] = found.get(number, 0) + 1
            finally:
                box.close()
        return found

    def waiting(self):
        """Numbers of the messages whose entry and whole body still wait in the spool."""
        found = set()
        for name in self.tree.spool_files("Q"):
            entry = self.tree.read_spool(name)
            body_name = entry.split("\r\n")[0].replace("\\", "/").rsplit("/", 1)[-1]
            body = self.tree.read_spool(body_name).replace("\r\n", "\n")
            number = int(body.split("TOKEN ", 1)[1].split()[0])
            self.assertIn(text(number), body, "cut body of %d" % number)
            found.add(number)
        return found

    def test_every_message_is_delivered_once_or_waits_whole(self):
        self.tree.start()
        conn = self.tree.connect()
        conn.line()
        for number in range(MESSAGES):
            self.assertTrue(conn.cmd("MAIL FROM:<zed@client.test>").startswith("250"))
            user = USERS[number % len(USERS)]
            self.assertTrue(conn.cmd("RCPT TO:<%s>" % user).startswith("250"))
            self.assertTrue(conn.cmd("DATA").startswith("354"))
            conn.send(text(number).replace("\n", "\r\n") + ".\r\n")
            self.assertEqual(conn.line().rstrip("\r\n"), "250 Ok, message saved")
        conn.close()
        os.remove(self.hold)
        self.assertTrue(wait_until(lambda: len(self.copies(settled=False)) >= 4, 60))

        self.tree.proc.send_signal(signal.SIGTERM)
        self.tree.proc.wait(30)
        # What the service manager would now kill: nothing.
        self.assertEqual(self.agents_alive(), [])
        self.end_agents()

        copies = self.copies()
        waiting = self.waiting()
        for number in range(MESSAGES):
            self.assertEqual(copies.get(number, 0) + (number in waiting), 1,
                             "message %d: %d copies, %s" % (number, copies.get(number, 0),
                                                            "waiting" if number in waiting
                                                            else "not waiting"))

        run = self.queue_run()
        self.assertEqual(run.returncode, 0, run.stderr[-2000:])
        self.assertEqual(self.copies(), {n: 1 for n in range(MESSAGES)})

    def queue_run(self):
        return subprocess.run([os.path.join(BIN_DIR, "korvod1"), "-qr"], cwd=self.tree.root,
                              env=self.tree.env(), capture_output=True, timeout=300)


if __name__ == "__main__":
    unittest.main()
