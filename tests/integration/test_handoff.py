"""The hand-off of saved messages to korvod1 under load: while four agents korvod started
are busy, further saved messages wait and the next agent takes them all in one start
("korvod1 --entries ..."); nothing waiting is lost when korvod ends. The agents are the
real korvod1 behind a wrapper that notes each start's arguments and holds it while a hold
file exists, so the test decides when agents are busy."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_harness import BIN_DIR, ServerTree, wait_until  # noqa: E402

AGENTS_AT_ONCE = 4

WRAPPER = """#!/bin/sh
# Stands in for korvod1: notes its arguments, one per line, waits while the hold file
# exists, then becomes the real agent (same process, so korvod sees it end).
printf '%s\\n' "$@" > "$KORVO_AGENT_LOG/start.$$"
while [ -e "$KORVO_AGENT_LOG/hold" ]; do sleep 0.02; done
exec "$(dirname "$0")/korvod1.real" "$@"
"""


def send(conn, recipient, subject):
    assert conn.cmd("MAIL FROM:<zed@client.test>").startswith("250")
    assert conn.cmd("RCPT TO:<%s>" % recipient).startswith("250")
    assert conn.cmd("DATA").startswith("354")
    conn.send("Subject: %s\r\n\r\nbody of %s\r\n.\r\n" % (subject, subject))
    return conn.line().rstrip("\r\n")


class HandOffUnderLoadTest(unittest.TestCase):
    def setUp(self):
        self.bin = tempfile.mkdtemp(prefix="korvo-agents-")
        for name, as_name in (("korvod", "korvod"), ("korvod1", "korvod1.real")):
            # Not a symbolic link: korvod looks for korvod1 beside the file it runs from.
            try:
                os.link(os.path.join(BIN_DIR, name), os.path.join(self.bin, as_name))
            except OSError:
                shutil.copy2(os.path.join(BIN_DIR, name), os.path.join(self.bin, as_name))
        wrapper = os.path.join(self.bin, "korvod1")
        with open(wrapper, "w") as f:
            f.write(WRAPPER)
        os.chmod(wrapper, 0o755)
        self.log = os.path.join(self.bin, "log")
        os.mkdir(self.log)
        self.hold = os.path.join(self.log, "hold")
        open(self.hold, "w").close()
        self.tree = ServerTree(smtp={"QUEUEMAIL": "0"})
        self.tree.bin_dir = self.bin
        self.tree.extra_env["KORVO_AGENT_LOG"] = self.log
        self.tree.start()
        self.conn = self.tree.connect()
        self.conn.line()

    def tearDown(self):
        if os.path.exists(self.hold):
            os.remove(self.hold)
        self.tree.stop()
        shutil.rmtree(self.bin, ignore_errors=True)

    def starts(self):
        found = []
        for name in os.listdir(self.log):
            if name.startswith("start."):
                with open(os.path.join(self.log, name)) as f:
                    found.append(f.read().splitlines())
        return found

    def busy_agents_then_more(self, more):
        """Four saved messages, each waited for until its own agent has started and is held;
        then `more` messages, which find every agent busy."""
        for i in range(AGENTS_AT_ONCE):
            self.assertEqual(send(self.conn, "alice", "m%d" % i), "250 Ok, message saved")
            self.assertTrue(wait_until(lambda: len(self.starts()) == i + 1, 10), self.starts())
        for i in range(more):
            self.assertEqual(send(self.conn, "alice", "m%d" % (AGENTS_AT_ONCE + i)),
                             "250 Ok, message saved")
        # Answered only once the last message's hand-off has been made.
        self.assertEqual(self.conn.cmd("NOOP"), "200 OK")

    def assert_all_delivered(self, count):
        def done():
            return (self.tree.spool_files("Q") == []
                    and self.tree.mailbox("alice").count("Subject: m") == count)
        self.assertTrue(wait_until(done, 30), self.tree.syslog())
        box = self.tree.mailbox("alice")
        for i in range(count):
            self.assertEqual(box.count("Subject: m%d\n" % i), 1, box)

    def assert_one_list_start(self, waiting):
        singles = [s for s in self.starts() if s[0] != "--entries"]
        lists = [s for s in self.starts() if s[0] == "--entries"]
        self.assertEqual(len(singles), AGENTS_AT_ONCE, self.starts())
        self.assertTrue(all(len(s) == 1 and os.path.isabs(s[0]) for s in singles), singles)
        self.assertEqual(len(lists), 1, self.starts())
        self.assertEqual(len(lists[0]) - 1, waiting)
        self.assertEqual(len(set(lists[0][1:]) | {s[0] for s in singles}), AGENTS_AT_ONCE + waiting)

    def test_waiting_messages_go_to_one_agent_when_one_is_free(self):
        self.busy_agents_then_more(6)
        self.assertEqual(len(self.starts()), AGENTS_AT_ONCE)  # the six wait
        os.remove(self.hold)
        self.assert_all_delivered(AGENTS_AT_ONCE + 6)
        self.assert_one_list_start(6)

    def test_what_waits_when_korvod_ends_is_started_then(self):
        self.busy_agents_then_more(3)
        self.tree.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.tree.proc.wait(10), 0)
        self.assertTrue(wait_until(lambda: len(self.starts()) == AGENTS_AT_ONCE + 1, 10))
        os.remove(self.hold)
        self.assert_all_delivered(AGENTS_AT_ONCE + 3)
        self.assert_one_list_start(3)


class EntriesFormTest(unittest.TestCase):
    """korvod1 --entries as a user can run it: each entry in turn, a missing one reported
    without stopping the others, and no entry at all refused."""

    def test_entries_in_turn(self):
        tree = ServerTree(smtp={"QUEUEMAIL": "2"})
        try:
            tree.start()
            conn = tree.connect()
            conn.line()
            for i in range(3):
                self.assertEqual(send(conn, "alice" if i != 1 else "bob", "m%d" % i),
                                 "250 Ok, message queued")
            tree.proc.send_signal(signal.SIGTERM)
            tree.proc.wait(10)
            entries = [os.path.join(tree.spool, n) for n in tree.spool_files("Q")]
            self.assertEqual(len(entries), 3)
            missing = os.path.join(tree.spool, "QNOSUCH.ENT")
            agent = os.path.join(BIN_DIR, "korvod1")
            run = subprocess.run([agent, "--entries", entries[0], missing] + entries[1:],
                                 cwd=tree.root, env=tree.env(), capture_output=True, timeout=60)
            self.assertEqual(run.returncode, 66, run)
            self.assertIn(b"queue entry not found", run.stderr)
            self.assertEqual(tree.spool_files("Q"), [])
            self.assertEqual(tree.mailbox("alice").count("Subject: m"), 2)
            self.assertIn("Subject: m1", tree.mailbox("bob"))
            log = tree.syslog()
            self.assertIn("[E] file not found %s" % missing, log)
            at = [log.find("finished queue process for %s" % p) for p in (entries[0], missing)]
            self.assertTrue(0 <= at[0] < at[1], log)  # in the order given

            none = subprocess.run([agent, "--entries"], cwd=tree.root, env=tree.env(),
                                  capture_output=True, timeout=30)
            self.assertEqual(none.returncode, 64)
            self.assertIn(b"names no queue entry", none.stderr)
        finally:
            tree.stop()


if __name__ == "__main__":
    unittest.main()
