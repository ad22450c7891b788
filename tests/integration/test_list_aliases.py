"""Aliases that name list files, against the real programs: korvod refuses at RCPT a list it
could not deliver to (a missing, empty or unreadable file, a value that is no path at all),
so a 250 never hides a message that goes nowhere; korvod1, meeting a list alias in a queued
entry, delivers to the list's members or, when the list is broken, reports the recipient in
a notice; korvocfg refuses a list path that does not exist and its check names empty lists
and command values."""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
from remote_tree import RemoteTree  # noqa: E402
from server_harness import LOCAL_NAME, ServerTree, crlf  # noqa: E402

# /proc/self/mem opens for its own process and fails every read at offset 0 (EIO): a list
# file that is there but cannot be read, for root as for any other user.
UNREADABLE = "/proc/self/mem"


def write_file(path, text):
    with open(path, "w", newline="") as f:
        f.write(crlf(text))
    return path


class ListAliasesAtRcpt(unittest.TestCase):
    def setUp(self):
        self.tree = ServerTree()
        cfg = self.tree.cfg
        os.makedirs(os.path.join(cfg, "folder.lst"))
        self.cases = [
            # alias, value, reply code
            ("team", write_file(os.path.join(cfg, "team.lst"), "alice\nBob <bob>\n"), "250"),
            ("missing", os.path.join(cfg, "missing.lst"), "550"),
            ("empty", write_file(os.path.join(cfg, "empty.lst"), ""), "550"),
            ("blanks", write_file(os.path.join(cfg, "blanks.lst"), "\n  \n\n"), "550"),
            ("folder", os.path.join(cfg, "folder.lst"), "550"),
            ("command", "|/usr/bin/tee " + os.path.join(self.tree.root, "f"), "550"),
            ("unreadable", UNREADABLE, "451"),
        ]
        for alias, value, _ in self.cases:
            self.tree.ini["_aliases"][alias] = value
        self.tree.write()
        self.tree.start()

    def tearDown(self):
        self.tree.stop()

    def test_a_list_that_cannot_be_delivered_is_refused(self):
        conn = self.tree.connect()
        conn.line()
        self.assertTrue(conn.cmd("MAIL FROM:<s@client.test>").startswith("250"))
        for alias, value, code in self.cases:
            with self.subTest(alias=alias):
                reply = conn.cmd("RCPT TO:<%s>" % alias)
                self.assertEqual(reply[:3], code, reply)
                self.assertIn("<%s>" % alias, reply)
        self.assertTrue(conn.cmd("DATA").startswith("354"))
        conn.send("Subject: x\r\n\r\nhello\r\n.\r\n")
        self.assertTrue(conn.line().startswith("250"))
        [entry] = self.tree.spool_files("Q")
        recipients = [l for l in self.tree.read_spool(entry).split("\r\n") if l.startswith("R")]
        self.assertEqual(recipients, ["R<alice>", "R<bob>"])
        self.assertFalse(os.path.exists(os.path.join(self.tree.root, "f")))

    def test_a_transaction_of_broken_lists_alone_takes_no_data(self):
        conn = self.tree.connect()
        conn.line()
        self.assertTrue(conn.cmd("MAIL FROM:<s@client.test>").startswith("250"))
        self.assertTrue(conn.cmd("RCPT TO:<missing>").startswith("550"))
        self.assertTrue(conn.cmd("DATA").startswith("503"))


class ListAliasesInTheQueue(unittest.TestCase):
    """The list changed after the RCPT: the agent meets the alias itself in the entry."""

    def setUp(self):
        self.tree = RemoteTree(users=("alice", "bob", "joe"))
        cfg = self.tree.cfg
        self.tree.ini["_aliases"].update({
            "team": write_file(os.path.join(cfg, "team.lst"), "alice\nBob <bob>\n"),
            "gone": os.path.join(cfg, "gone.lst"),
            "empty": write_file(os.path.join(cfg, "empty.lst"), ""),
            "command": "|/usr/bin/tee " + os.path.join(self.tree.root, "f"),
            "later": UNREADABLE,
        })
        self.tree.write()

    def tearDown(self):
        self.tree.cleanup()

    def mailbox(self, user):
        return (self.tree.read("mail", "users", user, "main.mbx") or b"").decode("latin-1")

    def test_members_get_the_message_and_broken_lists_a_notice(self):
        entry = self.tree.queue(1, "<joe@%s>" % LOCAL_NAME,
                                ["<team>", "<gone>", "<empty>", "<command>", "<later>"],
                                "Subject: for the lists\n\nhello\n")
        done = self.tree.run_agent(entry)
        self.assertEqual(done.returncode, 0, done.stderr)
        for user in ("alice", "bob"):
            self.assertIn("Subject: for the lists", self.mailbox(user), self.tree.syslog())
        # The notice is a message of its own in the spool, for joe; deliver it.
        self.tree.run_agent("-qr", "-x")
        notice = self.mailbox("joe")
        self.assertRegex(notice, r"\nSubject: +Undeliverable Mail\n", self.tree.syslog())
        for alias in ("gone", "empty", "command"):
            self.assertIn("Local delivery error: %s@" % alias, notice)
        # A list that cannot be read now waits for a later run.
        self.assertNotIn("later@", notice)
        waiting = [l for l in self.tree.entry_lines(entry) or [] if l.startswith("R")]
        self.assertEqual(waiting, ["R<later@LOCALHOST>"], self.tree.syslog())
        self.assertFalse(os.path.exists(os.path.join(self.tree.root, "f")))


class ListAliasesInKorvocfg(unittest.TestCase):
    def setUp(self):
        self.tree = RemoteTree()

    def tearDown(self):
        self.tree.cleanup()

    def korvocfg(self, *args):
        program = os.path.join(os.environ["KORVO_BIN_DIR"], "korvocfg")
        return subprocess.run([program, *args], env=self.tree.env(), capture_output=True,
                              text=True, timeout=60)

    def aliases(self):
        ini = (self.tree.read("windows", "KORVO.INI") or b"").decode("latin-1")
        return ini.split("[_aliases]")[1].split("\r\n[")[0]

    def test_set_refuses_a_list_path_that_does_not_exist(self):
        missing = os.path.join(self.tree.cfg, "nothing.lst")
        done = self.korvocfg("alias", "set", "staff", missing)
        self.assertNotEqual(done.returncode, 0)
        self.assertIn(missing, done.stderr)
        self.assertNotIn("staff=", self.aliases())
        real = write_file(os.path.join(self.tree.cfg, "real.lst"), "alice\n")
        done = self.korvocfg("alias", "set", "staff", real)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("staff=" + real, self.aliases())

    def test_check_names_empty_lists_and_commands(self):
        self.tree.ini["_aliases"].update({
            "empty": write_file(os.path.join(self.tree.cfg, "empty.lst"), "\n"),
            "command": "|/usr/bin/tee f",
            "team": write_file(os.path.join(self.tree.cfg, "team.lst"), "alice\n"),
        })
        self.tree.write()
        done = self.korvocfg("check")
        self.assertNotEqual(done.returncode, 0)
        found = sorted(l for l in done.stdout.splitlines() if l.startswith("alias ")
                       and "ALIASES.SYS" not in l)
        self.assertEqual(len(found), 2, done.stdout + done.stderr)
        self.assertRegex(found[0], r"^alias command: .*\|/usr/bin/tee f.* command")
        self.assertRegex(found[1], r"^alias empty: .*empty\.lst is empty")


if __name__ == "__main__":
    unittest.main()
