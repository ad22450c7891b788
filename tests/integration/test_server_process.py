"""korvod as a process: 20 sessions at once and the 21st, a slow client beside fast ones,
the single-instance rule, SIGTERM with open transactions, the idle time-out and the minute
countdown, and the hand-off to korvod1 chosen by QUEUEMAIL."""

import os
import re
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_harness import SPENT, ServerTree, wait_until  # noqa: E402


def send_message(conn, recipients, text="Subject: t\r\n\r\nbody\r\n"):
    assert conn.cmd("MAIL FROM:<s@client.test>").startswith("250")
    for r in recipients:
        reply = conn.cmd("RCPT TO:" + r)
        assert reply.startswith("250"), reply
    assert conn.cmd("DATA").startswith("354")
    conn.send(text + ".\r\n")
    return conn.line().rstrip("\r\n")


class TreeTest(unittest.TestCase):
    smtp = {}
    users = ("alice", "bob")
    timer_scale = None

    def setUp(self):
        self.tree = ServerTree(users=self.users, smtp=self.smtp, timer_scale=self.timer_scale)
        self.tree.start()

    def tearDown(self):
        self.tree.stop()


class SessionsTest(TreeTest):
    def test_twenty_served_and_the_21st_told_to_come_back(self):
        conns = [self.tree.connect() for _ in range(20)]
        for c in conns:
            self.assertTrue(c.line().startswith("220"))
        extra = self.tree.connect()
        self.assertRegex(extra.line(), r"^421 korvo\.test too busy, try later")
        self.assertTrue(extra.closed())
        for c in conns:
            self.assertEqual(c.cmd("NOOP"), "200 OK")
        conns[7].cmd("QUIT")
        self.assertTrue(conns[7].closed())
        again = self.tree.connect()
        self.assertTrue(again.line().startswith("220"))
        self.assertEqual(send_message(again, ["<alice>"]), "250 Ok, message queued")

    def test_slow_client_does_not_hold_up_others(self):
        slow = self.tree.connect()
        slow.line()
        slow.send("MAIL FROM:<slow@")
        fast = self.tree.connect()
        fast.line()
        for _ in range(3):
            self.assertEqual(send_message(fast, ["<alice>"]), "250 Ok, message queued")
            slow.send("x")
        slow.send(">\r\n")
        self.assertEqual(slow.line(), "250 great, its from <slow@xxx>\r\n")


class LogTest(TreeTest):
    def test_each_reply_comes_after_its_lines_in_the_log(self):
        # The server appends its lines in batches, but never after a reply that follows them.
        conn = self.tree.connect()
        conn.line()
        for command in ("HELO client.test", "MAIL FROM:<a@client.test>", "RCPT TO:<alice>",
                        "NOOP"):
            reply = conn.cmd(command)
            log = self.tree.syslog()
            self.assertIn('<"%s"' % command, log)
            self.assertIn('>"%s"' % reply, log)


class ListenTest(TreeTest):
    def test_listens_on_the_listen_address_only(self):
        self.assertIn("starting smtp listener on 127.0.0.1 port %d" % self.tree.port,
                      self.tree.output())
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.2", self.tree.port), timeout=5).close()


class InstanceTest(TreeTest):
    def test_second_start_leaves_one_instance(self):
        # The second korvod finds the first whatever runtime directory it was given (its
        # own, another one, or none: the default beside KORVO_WINDIR), before it touches the
        # log or the port.
        log_before = self.tree.syslog()
        other_run = os.path.join(self.tree.root, "other-run")
        for runtime_dir in (os.path.join(self.tree.root, "run"), other_run, None):
            env = self.tree.env()
            if runtime_dir is None:
                env.pop("KORVO_RUNTIME_DIR")
            else:
                env["KORVO_RUNTIME_DIR"] = runtime_dir
            second = subprocess.run([os.path.join(os.environ["KORVO_BIN_DIR"], "korvod")],
                                    env=env, cwd=self.tree.root, capture_output=True, timeout=20)
            self.assertEqual(second.returncode, 69, runtime_dir)
            self.assertEqual(second.stderr.decode(),
                             "korvod already running (pid %d)\n" % self.tree.proc.pid)
            self.assertIsNone(self.tree.proc.poll())
            self.assertTrue(self.tree.listening())
        self.assertTrue(self.tree.syslog().startswith(log_before))

    def test_sigterm_closes_sessions_and_takes_back_their_transactions(self):
        done = self.tree.connect()
        done.line()
        self.assertEqual(send_message(done, ["<alice>"]), "250 Ok, message queued")
        conns = []
        for _ in range(3):
            c = self.tree.connect()
            c.line()
            c.cmd("MAIL FROM:<a@b>")
            c.cmd("RCPT TO:<alice>")
            conns.append(c)
        conns[0].cmd("DATA")
        conns[0].send("Subject: half\r\n\r\nnot all of it\r\n")
        self.assertEqual(len(self.tree.spool_files("_")), 3)
        self.tree.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.tree.proc.wait(10), 0)
        self.assertTrue(self.tree.syslog().endswith(" Stopped by SIGTERM\r\n"),
                        self.tree.syslog()[-300:])
        for c in conns:
            self.assertTrue(c.closed())
        # Only the message that got its 250 stays: no lock, no half pair.
        [entry] = self.tree.spool_files("Q")
        self.assertEqual(self.tree.spool_files(), sorted([entry, "D" + entry[1:]]))
        self.assertIn("forced close of bdyfp", self.tree.output())


class GivenFilesTest(unittest.TestCase):
    """The files an agent finishes are given to korvod for its next spool files only when
    small: a large body's blocks are freed, not held where no free-space check sees them."""

    def test_a_large_finished_body_is_not_kept(self):
        tree = ServerTree(smtp={"QUEUEMAIL": "0"})
        try:
            tree.start()
            conn = tree.connect()
            conn.line()
            for subject, size in (("small", 100), ("large", 300 * 1024)):
                text = "Subject: %s\r\n\r\n%s\r\n" % (subject, "x" * size)
                self.assertEqual(send_message(conn, ["<alice>"], text), "250 Ok, message saved")
                self.assertTrue(wait_until(lambda: "Subject: " + subject in tree.mailbox("alice")
                                           and not tree.spool_files("Q"), 20), tree.syslog())
            folder = os.path.join(tree.spool, SPENT)
            sizes = {n: os.path.getsize(os.path.join(folder, n)) for n in tree.spent_files()}
            self.assertTrue(sizes)  # the small one's files are kept
            self.assertLessEqual(max(sizes.values()), 64 * 1024, sizes)
        finally:
            tree.stop()


    def test_a_crash_after_a_claim_leaves_no_old_bytes(self):
        """korvod killed while a message's body is a claimed file (another message's, given
        by the agent): its next start leaves no file holding the old message's bytes."""
        tree = ServerTree(smtp={"QUEUEMAIL": "0"})
        marker = "old-secret-" + "q" * 40
        try:
            tree.start()
            conn = tree.connect()
            conn.line()
            for i in range(3):  # bodies given back, for korvod to claim for the next ones
                self.assertEqual(send_message(conn, ["<alice>"], "Subject: %d\r\n\r\n%s\r\n"
                                              % (i, marker)), "250 Ok, message saved")
            self.assertTrue(wait_until(lambda: tree.mailbox("alice").count(marker) == 3
                                       and not tree.spool_files("Q"), 20), tree.syslog())
            half = tree.connect()
            half.line()
            half.cmd("MAIL FROM:<a@b>")
            half.cmd("RCPT TO:<bob>")
            half.cmd("DATA")
            self.assertTrue(wait_until(lambda: tree.spool_files("D"), 10))
            tree.proc.kill()
            tree.proc.wait()
            tree.start()
            self.assertTrue(wait_until(lambda: not tree.spool_files("D"), 10), tree.spool_files())
            folder = os.path.join(tree.spool, SPENT)
            for directory in (tree.spool, folder):
                for name in os.listdir(directory) if os.path.isdir(directory) else []:
                    path = os.path.join(directory, name)
                    if os.path.isfile(path) and name != "SYSLOG.TXT":
                        with open(path, "rb") as f:
                            self.assertNotIn(marker.encode(), f.read(), path)
        finally:
            tree.stop()

    @unittest.skipUnless(os.geteuid() == 0, "a small disk of its own (tmpfs) needs root")
    def test_files_kept_for_reuse_give_way_to_a_message(self):
        """Finished files wait in the hidden directory for korvod to claim them, holding their
        blocks: a MAIL that finds the spool short has them removed and is taken, not refused."""
        tree = ServerTree(smtp={"QUEUEMAIL": "0", "MAXSIZE": "65536"})
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", tree.spool],
                       check=True, capture_output=True)
        try:
            tree.start()
            folder = os.path.join(tree.spool, SPENT)
            self.assertTrue(wait_until(lambda: os.path.isdir(folder), 10))
            for n in range(1, 41):  # as a running agent gives them
                with open(os.path.join(folder, "%d-g%d" % (os.getpid(), n)), "wb") as f:
                    f.write(b"x" * 60 * 1024)
            st = os.statvfs(tree.spool)
            with open(os.path.join(tree.spool, "ballast"), "wb") as f:
                f.write(b"\0" * (st.f_bavail * st.f_frsize - 256 * 1024))
            conn = tree.connect()
            conn.line()
            self.assertEqual(send_message(conn, ["<alice>"]), "250 Ok, message saved")
            self.assertEqual([n for n in os.listdir(folder) if "-g" in n], [])
        finally:
            tree.stop()
            subprocess.run(["umount", tree.spool], capture_output=True)


class CrashTest(unittest.TestCase):
    """korvod killed during DATA: the half message is never delivered, and the next start
    removes what is left of it; a message that got its 250 is delivered."""

    def test_kill_during_data(self):
        tree = ServerTree()
        try:
            tree.start()
            done = tree.connect()
            done.line()
            self.assertEqual(send_message(done, ["<alice>"], "Subject: whole\r\n\r\nall\r\n"),
                             "250 Ok, message queued")
            half = tree.connect()
            half.line()
            half.cmd("MAIL FROM:<a@b>")
            half.cmd("RCPT TO:<bob>")
            half.cmd("DATA")
            half.send("Subject: half\r\n\r\nnot all of it\r\n")
            self.assertTrue(wait_until(lambda: len(tree.spool_files()) == 5), tree.spool_files())
            # A transaction given up: its lock is kept to be reused, and a kill leaves it.
            given_up = tree.connect()
            given_up.line()
            given_up.cmd("MAIL FROM:<a@b>")
            given_up.cmd("RSET")
            self.assertTrue(tree.spent_files())
            tree.proc.kill()
            tree.proc.wait()
            run = subprocess.run([os.path.join(os.environ["KORVO_BIN_DIR"], "korvod1"), "-qr",
                                  "-x"], env=tree.env(), timeout=60, capture_output=True)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(tree.spent_files(), [])  # the queue run removed the dead one's
            self.assertIn("Subject: whole", tree.mailbox("alice"))
            self.assertEqual(tree.mailbox("bob"), "")
            self.assertNotIn("damaged", tree.syslog())
            # The half pair was never a queue entry; the queue run removes it, as korvod's
            # next start would.
            self.assertEqual(tree.spool_files(), [])
            self.assertIn("removed unfinished", tree.syslog())
            tree.start()
            self.assertEqual(tree.spool_files(), [])
        finally:
            tree.stop()
        self.assertEqual(tree.spent_files(), [])  # an ending korvod takes its own along


class TimerTest(TreeTest):
    timer_scale = 200  # a minute tick every 0.3 s

    def test_idle_session_gets_421_and_queue_runs_log(self):
        idle = self.tree.connect()
        idle.line()
        self.assertRegex(idle.line(), r"^421 korvo\.test closing idle connection\r\n$")
        self.assertTrue(idle.closed())
        out = self.tree.output()
        self.assertIn("No messages waiting", out)
        self.assertIn("queue run 0 msgs", out)

    def test_idle_close_during_text_leaves_nothing(self):
        conn = self.tree.connect()
        conn.line()
        conn.cmd("MAIL FROM:<a@b>")
        conn.cmd("RCPT TO:<alice>")
        conn.cmd("DATA")
        conn.send("Subject: half\r\n\r\nnot all of it\r\n")
        self.assertRegex(conn.line(), r"^421 ")
        self.assertTrue(conn.closed())
        self.assertTrue(wait_until(lambda: self.tree.spool_files() == []), self.tree.spool_files())


def strace_works():
    try:
        return subprocess.run(["strace", "-o", "/dev/null", "true"], timeout=10).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


class DurabilityTest(unittest.TestCase):
    """The reply to the final "." waits until the body and the entry are synced, the entry
    has taken its name and the spool directory is synced; the syncs run on other threads
    than the one that sends the reply."""

    @unittest.skipUnless(strace_works(), "strace cannot trace here")
    def test_reply_follows_the_syncs(self):
        tree = ServerTree()
        trace = os.path.join(tree.root, "trace.txt")
        try:
            tree.start(prefix=["strace", "-f", "-y", "-qq", "-o", trace,
                               "-e", "trace=fsync,fdatasync,sendto,rename,renameat,renameat2,"
                               "linkat,openat"])
            conn = tree.connect()
            conn.line()
            self.assertEqual(send_message(conn, ["<alice>"]), "250 Ok, message queued")
            conn.cmd("QUIT")
            with open(trace) as f:
                lines = f.read().splitlines()
        finally:
            # The tracer's first traced process is korvod itself.
            with open(trace) as f:
                first = f.readline().split()
            if first:
                os.kill(int(first[0]), signal.SIGTERM)
            tree.stop()
        # A call another thread interrupted is written in two parts; each is put back together
        # where it ended.
        calls, started = [], {}
        for line in lines:
            thread, _, call = line.partition(" ")
            call = call.strip()
            if call.endswith("<unfinished ...>"):
                started[thread] = call[:-len("<unfinished ...>")].rstrip()
                continue
            resumed = re.match(r"<\.\.\. \w+ resumed>(.*)", call)
            if resumed:
                call = started.pop(thread, "") + resumed.group(1)
            calls.append((thread, call))
        synced, reply_at, reply_thread, sync_threads = {}, None, None, set()
        renamed_at = data_at = None
        # A file made ahead without a name keeps that in its descriptor's path ("#123
        # (deleted)"): it is known by the name its descriptor was linked to, and so is a
        # description of it opened again (through /proc/self/fd) to be synced ahead.
        linked = {}
        for i, (thread, call) in enumerate(calls):
            link = re.match(r'linkat\(AT_FDCWD[^,]*, "/proc/self/fd/(\d+)", AT_FDCWD[^,]*, '
                            r'"([^"]+)"', call)
            if link and call.endswith("= 0"):
                linked[link.group(1)] = link.group(2)
            again = re.match(r'openat\(AT_FDCWD[^,]*, "/proc/self/fd/(\d+)", [^)]*\)\s*= (\d+)',
                             call)
            if again and again.group(1) in linked:
                linked[again.group(2)] = linked[again.group(1)]
            if call.startswith(("fsync(", "fdatasync(")) and call.endswith("= 0"):
                path = call[call.index("<") + 1:call.index(">")]
                if "#" in os.path.basename(path):
                    path = linked.get(call[call.index("(") + 1:call.index("<")], path)
                synced.setdefault(path, []).append(i)
                sync_threads.add(thread)
            elif call.startswith("rename") and ".SMD" in call and call.endswith("= 0"):
                renamed_at = i
            elif call.startswith("sendto(") and '"354 ' in call:
                data_at = i
            elif call.startswith("sendto(") and '"250 Ok, message' in call:
                reply_at, reply_thread = i, thread
        self.assertIsNotNone(reply_at, "\n".join(lines))
        # A sync started ahead (the body's, at MAIL) may end after the commit on a loaded
        # machine: what counts is that each file was synced with its whole text before the
        # rename, and the spool directory after it.
        names = {os.path.basename(p): i for p, i in synced.items()}
        # The entry is synced under its pending name, which no spool scan matches.
        entry = [n for n in names if n.startswith("~Q") and n.endswith(".SMD")]
        body = [n for n in names if n.startswith("D") and n.endswith(".SMD")]
        self.assertEqual((len(entry), len(body)), (1, 1), "\n".join(lines))
        self.assertIsNotNone(renamed_at, "\n".join(lines))
        # The entry is complete at DATA and the body once its text has come.
        self.assertIsNotNone(data_at, "\n".join(lines))
        self.assertTrue(any(i < renamed_at for i in names[entry[0]]), entry[0])
        self.assertTrue(any(data_at < i < renamed_at for i in names[body[0]]), body[0])
        self.assertTrue(any(renamed_at < i < reply_at for i in names["SPOOL"]),
                        "\n".join(lines))
        self.assertNotIn(reply_thread, sync_threads)


class HandOffTest(unittest.TestCase):
    """QUEUEMAIL decides between "saved" (korvod1 starts for the entry) and "queued"."""

    cases = [
        # QUEUEMAIL, recipients, reply
        ("1", ["<alice>", "<bob>"], "250 Ok, message saved"),
        ("1", ["<alice>", "<bob>", "<alice>"], "250 Ok, message queued"),
        ("1", ["<team>"], "250 Ok, message queued"),
        ("0", ["<alice>", "<bob>", "<alice>"], "250 Ok, message saved"),
        ("2", ["<alice>"], "250 Ok, message queued"),
    ]

    def test_queuemail(self):
        for queue_mail, recipients, expected in self.cases:
            with self.subTest(queuemail=queue_mail, recipients=recipients):
                tree = ServerTree(smtp={"QUEUEMAIL": queue_mail})
                tree.list_file("team", ["alice", "bob", "alice"])
                try:
                    tree.start()
                    conn = tree.connect()
                    conn.line()
                    self.assertEqual(send_message(conn, recipients), expected)
                    if expected.endswith("saved"):
                        self.assertTrue(wait_until(lambda: tree.spool_files("Q") == []
                                                   and "body" in tree.mailbox("bob"), 20),
                                        tree.syslog())
                        self.assertIn("body", tree.mailbox("alice"))
                    else:
                        time.sleep(0.3)
                        self.assertEqual(len(tree.spool_files("Q")), 1)
                        self.assertEqual(tree.mailbox("alice"), "")
                finally:
                    tree.stop()


if __name__ == "__main__":
    unittest.main()
