"""Mail readers that change a mailbox while korvod delivers into it: messages with unique
tokens arrive over five SMTP connections while a reader, in a loop, deletes the chosen ones
and rewrites the mailbox (mutt in batch mode and s-nail rewrite it in place, Python's
mailbox writes a new copy and renames it over the old one). Each reader takes its own locks
(fcntl, a dotlock); delivery must wait for them. At the end every token not chosen for
deletion is in the mailbox exactly once, the chosen ones are gone and the mailbox parses.

KORVO_RACE_MESSAGES sets the number of messages (2000 by default; scripts/mailbox-race.sh
runs a longer form)."""

import mailbox
import os
import shutil
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from mailbox_race import MARK, MESSAGES, TOKEN, chosen, deliver_racing, tokens  # noqa: E402
from server_harness import BIN_DIR, ServerTree  # noqa: E402

MUTT_WAIT = 15  # seconds: mutt waits about 5 for a lock before it opens a mailbox read-only


# One pass of each reader over the mailbox: delete the chosen messages, write the mailbox back.
def python_pass(path):
    box = mailbox.mbox(path, create=False)
    try:
        box.lock()
    except mailbox.ExternalClashError:
        box.close()
        return "busy"
    try:
        for key in list(box.keys()):
            if MARK in (box.get_message(key)["Subject"] or ""):
                box.remove(key)
        box.flush()
        return "done"
    except mailbox.ExternalClashError as e:
        # flush() takes the lockf lock again on the copy it renamed into place: a delivery
        # trying its locks at that moment makes it raise, with the mailbox written.
        if "lockf" not in str(e):
            raise
        return "done"
    finally:
        box.unlock()
        box.close()


def mutt_pass(path):
    push = "<delete-pattern>~s %s<enter><sync-mailbox><quit>" % MARK
    command = ("mutt -n -F /dev/null -f %s -e 'set wait_key=no delete=yes quit=yes' "
               "-e 'push \"%s\"'" % (path, push))
    # mutt wants a terminal: script gives it one. A mailbox whose lock mutt could not have
    # within its wait is opened read-only: the pushed keys then fail and mutt waits for a key
    # with nothing written, so ending it then is safe.
    try:
        subprocess.run(["script", "-qec", command, "/dev/null"], env=dict(os.environ, TERM="vt100"),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=MUTT_WAIT,
                       check=True)
    except subprocess.TimeoutExpired:
        return "busy"
    return "done"


def snail_pass(path):
    # Opened as the user's inbox, as a user reads new mail: s-nail then holds the dotlock from
    # its read to its rewrite. (A mailbox opened as a plain folder gets only short fcntl locks,
    # and s-nail looks for new mail before it locks to rewrite: nothing a writer does can save
    # mail appended in between.)
    done = subprocess.run(["s-nail", "-#", "-N", "-S", "hold", "-S", "keep", "-S",
                           "inbox=" + path, "-f", "%"],
                          input=("delete /%s\nquit\n" % MARK).encode(), capture_output=True,
                          timeout=60)
    # A dotlock it finds taken for all of its tries makes s-nail give up the pass.
    if done.returncode != 0 and b"(dot) lock" in done.stderr:
        return "busy"
    if done.returncode != 0:
        raise RuntimeError(done.stderr.decode(errors="replace"))
    return "done"


class MailboxReadersRace(unittest.TestCase):
    def setUp(self):
        self.tree = ServerTree(users=("alice",), smtp={"QUEUEMAIL": "0"})
        self.tree.start()
        self.box = os.path.join(self.tree.users, "alice", "main.mbx")

    def tearDown(self):
        self.tree.stop()

    def raw(self):
        try:
            with open(self.box, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def race(self, reader):
        stop = threading.Event()
        results = []
        failures = []

        def read_loop():
            while not stop.is_set():
                if not os.path.exists(self.box):
                    time.sleep(0.01)
                    continue
                try:
                    results.append(reader(self.box))
                except Exception as e:  # noqa: BLE001 (a failed pass is the finding)
                    failures.append(repr(e))
                stop.wait(0.02)  # a reader works in passes, not without a break

        loop = threading.Thread(target=read_loop)
        loop.start()
        try:
            deliver_racing(self.tree, BIN_DIR, lambda: tokens(self.raw()))
        finally:
            stop.set()
            loop.join()
        # A last pass with delivery done: no chosen message stays.
        self.assertEqual(reader(self.box), "done")

        self.assertEqual(failures, [])
        # Passes ran during delivery (a reader that polls for its locks, as mutt does once a
        # second, may find them taken by a stream of deliveries and leave the mailbox alone).
        self.assertGreater(len(results), 0)
        counts = {}
        box = mailbox.mbox(self.box, create=False)
        for msg in box:
            found = TOKEN.findall(msg.get_payload(decode=True) or b"")
            self.assertEqual(len(found), 1, msg.as_bytes()[:300])
            n = int(found[0])
            self.assertEqual(msg["Subject"], "race %d" % n)
            counts[n] = counts.get(n, 0) + 1
        box.close()
        doubled = sorted(n for n, c in counts.items() if c > 1)
        lost = sorted(n for n in range(MESSAGES) if not chosen(n) and n not in counts)
        self.assertEqual((lost[:20], doubled[:20]), ([], []),
                         "%d lost, %d doubled" % (len(lost), len(doubled)))
        self.assertEqual(len(counts), len([n for n in range(MESSAGES) if not chosen(n)]))

    def test_python_mailbox(self):
        self.race(python_pass)

    @unittest.skipUnless(shutil.which("mutt") and shutil.which("script"), "mutt not installed")
    def test_mutt(self):
        self.race(mutt_pass)

    @unittest.skipUnless(shutil.which("s-nail"), "s-nail not installed")
    def test_snail(self):
        self.race(snail_pass)


if __name__ == "__main__":
    unittest.main()
