"""The hand-off of saved messages to korvod1: korvod keeps up to four agents, feeds each
idle one the saved entries on its standard input, lets the others wait until one is idle,
and lets agents go once idle. The agents are the real korvod1 behind a wrapper that notes
each start and holds it while a hold file exists, so the test decides when agents are busy.
Also korvod1 --entries as a user runs it."""

import os
import shutil
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_harness import (BIN_DIR, ServerTree, alive, bin_with_agent_wrapper,  # noqa: E402
                            wait_until)

AGENTS_AT_ONCE = 4

WRAPPER = """#!/bin/sh
# Stands in for korvod1: notes its arguments, one per line, waits while the hold file
# exists, then becomes the real agent (same process, so korvod sees it end).
# Queue runs (-qr) are not held.
printf '%s\\n' "$@" > "$KORVO_AGENT_LOG/start.$$"
while [ "$1" = --entries ] && [ -e "$KORVO_AGENT_LOG/hold" ]; do sleep 0.02; done
exec "$(dirname "$0")/korvod1.real" "$@"
"""


def send(conn, recipient, subject):
    assert conn.cmd("MAIL FROM:<zed@client.test>").startswith("250")
    assert conn.cmd("RCPT TO:<%s>" % recipient).startswith("250")
    assert conn.cmd("DATA").startswith("354")
    conn.send("Subject: %s\r\n\r\nbody of %s\r\n.\r\n" % (subject, subject))
    return conn.line().rstrip("\r\n")


class HandOffCase(unittest.TestCase):
    timer_scale = None
    smtp = {"QUEUEMAIL": "0"}

    def setUp(self):
        self.bin = bin_with_agent_wrapper(WRAPPER)
        self.log = os.path.join(self.bin, "log")
        os.mkdir(self.log)
        self.hold = os.path.join(self.log, "hold")
        open(self.hold, "w").close()
        self.tree = ServerTree(smtp=self.smtp, timer_scale=self.timer_scale)
        self.tree.bin_dir = self.bin
        self.tree.extra_env["KORVO_AGENT_LOG"] = self.log
        self.tree.start()
        self.conn = self.tree.connect()
        self.conn.line()

    def tearDown(self):
        if os.path.exists(self.hold):
            os.remove(self.hold)
        self.tree.stop()
        wait_until(lambda: not self.alive(), 10)
        for pid in self.alive():
            os.kill(pid, signal.SIGKILL)
        shutil.rmtree(self.bin, ignore_errors=True)

    def starts(self):
        """The agents started for saved messages (not queue runs): process id -> arguments."""
        found = {}
        for name in os.listdir(self.log):
            if name.startswith("start."):
                with open(os.path.join(self.log, name)) as f:
                    args = f.read().splitlines()
                if args[:1] != ["-qr -x"]:
                    found[int(name[6:])] = args
        return found

    def alive(self):
        return [pid for pid in self.starts() if alive(pid)]

    def send_while_held(self, waiting):
        """Four saved messages, each waited for until its own agent has started and is held;
        then `waiting` more, which find every agent busy."""
        for i in range(AGENTS_AT_ONCE):
            self.assertEqual(send(self.conn, "alice", "m%d" % i), "250 Ok, message saved")
            self.assertTrue(wait_until(lambda: len(self.starts()) == i + 1, 10), self.starts())
        for i in range(waiting):
            self.assertEqual(send(self.conn, "alice", "m%d" % (AGENTS_AT_ONCE + i)),
                             "250 Ok, message saved")
        # Answered only once the last message has been handed over.
        self.assertEqual(self.conn.cmd("NOOP"), "200 OK")

    def assert_all_delivered(self, count):
        def done():
            return (self.tree.spool_files("Q") == []
                    and self.tree.mailbox("alice").count("Subject: m") == count)
        self.assertTrue(wait_until(done, 30), self.tree.syslog())
        box = self.tree.mailbox("alice")
        for i in range(count):
            self.assertEqual(box.count("Subject: m%d\n" % i), 1, box)


class HandOffTest(HandOffCase):
    def test_busy_agents_take_the_waiting_messages_then_end_when_idle(self):
        self.send_while_held(6)
        os.remove(self.hold)
        self.assert_all_delivered(AGENTS_AT_ONCE + 6)
        # The six went to the four agents already running; nothing else was started. Local
        # mail goes to agents of local mailboxes only.
        self.assertEqual(sorted(self.starts().values()),
                         [["--entries", "--local"]] * AGENTS_AT_ONCE)
        # Idle agents end on their own while korvod runs on.
        self.assertTrue(wait_until(lambda: not self.alive(), 15), self.alive())
        self.assertIsNone(self.tree.proc.poll())
        # A message saved later gets a new agent.
        self.assertEqual(send(self.conn, "bob", "later"), "250 Ok, message saved")
        self.assertTrue(wait_until(lambda: "Subject: later" in self.tree.mailbox("bob"), 20))
        self.assertEqual(len(self.starts()), AGENTS_AT_ONCE + 1)

    def test_many_sessions_of_messages_need_few_agents(self):
        os.remove(self.hold)
        conns = [self.conn] + [self.tree.connect() for _ in range(9)]
        for c in conns[1:]:
            c.line()
        for round_no in range(6):
            for c in conns:
                self.assertTrue(c.cmd("MAIL FROM:<zed@client.test>").startswith("250"))
                self.assertTrue(c.cmd("RCPT TO:<alice>").startswith("250"))
                self.assertTrue(c.cmd("DATA").startswith("354"))
            for n, c in enumerate(conns):
                c.send("Subject: m%d\r\n\r\nbody\r\n.\r\n" % (round_no * 10 + n))
            for c in conns:
                self.assertEqual(c.line().rstrip("\r\n"), "250 Ok, message saved")
        self.assert_all_delivered(60)
        self.assertLessEqual(len(self.starts()), AGENTS_AT_ONCE + 1, self.starts())

    def test_what_waits_when_korvod_is_stopped_stays_in_the_spool(self):
        self.send_while_held(3)
        self.tree.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.tree.proc.wait(30), 0)
        # Its agents were told to stop and waited for; no last one was started.
        self.assertEqual(self.alive(), [])
        self.assertEqual(len(self.starts()), AGENTS_AT_ONCE, self.starts())
        self.assertIn("stopping %d delivery agents" % AGENTS_AT_ONCE, self.tree.syslog())
        self.assertEqual(len(self.tree.spool_files("Q")), AGENTS_AT_ONCE + 3)
        os.remove(self.hold)
        run = subprocess.run([os.path.join(BIN_DIR, "korvod1"), "-qr"], cwd=self.tree.root,
                             env=self.tree.env(), capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assert_all_delivered(AGENTS_AT_ONCE + 3)


class AgentKilledTest(HandOffCase):
    timer_scale = 200  # a queue run every 1.2 s
    smtp = {"QUEUEMAIL": "0", "TIMER": "3"}

    def test_an_agent_killed_loses_nothing(self):
        self.send_while_held(2)
        victim = min(self.starts())
        os.kill(victim, signal.SIGKILL)
        os.remove(self.hold)
        # Its message waits for a queue run; every other goes on at once.
        self.assert_all_delivered(AGENTS_AT_ONCE + 2)


class EntriesFormTest(unittest.TestCase):
    """korvod1 --entries as a user can run it: each entry in turn, a missing one reported
    without stopping the others, and no entry at all refused."""

    def test_entries_in_turn(self):
        tree = ServerTree(users=("alice", "bob", "carol"), smtp={"QUEUEMAIL": "2"})
        try:
            tree.start()
            conn = tree.connect()
            conn.line()
            for user, subject in (("alice", "m0"), ("bob", "m1"), ("alice", "m2"),
                                  ("carol", "again"), ("carol", "again")):
                self.assertEqual(send(conn, user, subject), "250 Ok, message queued")
            tree.proc.send_signal(signal.SIGTERM)
            tree.proc.wait(10)
            entries = [os.path.join(tree.spool, n) for n in tree.spool_files("Q")]
            self.assertEqual(len(entries), 5)
            missing = os.path.join(tree.spool, "QNOSUCH.ENT")
            agent = os.path.join(BIN_DIR, "korvod1")
            run = subprocess.run([agent, "--entries", entries[0], missing] + entries[1:3],
                                 cwd=tree.root, env=tree.env(), capture_output=True, timeout=60)
            self.assertEqual(run.returncode, 66, run)
            self.assertIn(b"queue entry not found", run.stderr)
            self.assertEqual(sorted(os.path.join(tree.spool, n) for n in tree.spool_files("Q")),
                             sorted(entries[3:]))
            log = tree.syslog()
            self.assertIn("[E] file not found %s" % missing, log)
            at = [log.find("finished queue process for %s" % p) for p in (entries[0], missing)]
            self.assertTrue(0 <= at[0] < at[1], log)  # in the order given

            # Paths on standard input (a file, not a socket: no answers), to its end.
            listing = os.path.join(tree.root, "entries.txt")
            with open(listing, "w") as f:
                f.write("".join(p + "\n" for p in entries[3:]))
            with open(listing) as f:
                piped = subprocess.run([agent, "--entries"], cwd=tree.root, env=tree.env(),
                                       stdin=f, capture_output=True, timeout=60)
            self.assertEqual(piped.returncode, 0, piped)
            self.assertEqual(tree.spool_files("Q"), [])
            boxes = [tree.mailbox(u) for u in ("alice", "bob", "carol")]
            self.assertEqual(sum(b.count("Subject: ") for b in boxes), 5, boxes)
            self.assertEqual(boxes[2].count("Subject: again"), 2)
        finally:
            tree.stop()


if __name__ == "__main__":
    unittest.main()
