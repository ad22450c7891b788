"""korvod1 against a real SMTP server (aiosmtpd) as the remote host, reached as remote.test
through the stack's HOSTS and SERVICES files: local and remote delivery of one entry, the
routing cases of DIRECT and GATE, a silent server cancelled by the reply timer, and a server
that refuses DATA. Mailboxes are read back with Python's mailbox module."""

import mailbox
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("KORVO_SOURCE_DIR", "."), "tests", "support"))

from remote_smtp import RemoteSmtp, free_port  # noqa: E402
from remote_tree import RemoteTree, crlf  # noqa: E402
from waits import wait_until  # noqa: E402

LONG_LINE = "x" * 199 + "y"
BODY = ("Received: from far.test by korvo.test\n"
        "From: joe@far.test\n"
        "Subject: remote test\n"
        "\n"
        "first line\n"
        ".\n"
        ".leading dot\n"
        + LONG_LINE + "\n"
        ">From the start\n"
        "last line\n")
SEPARATOR = re.compile(r"^<joe@far\.test> (Sun|Mon|Tue|Wed|Thu|Fri|Sat) "
                       r"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-3]\d "
                       r"[0-2]\d:[0-5]\d:[0-6]\d \d{4}$")


class AgentTest(unittest.TestCase):
    def setUp(self):
        self.tree = RemoteTree()
        self.addCleanup(self.tree.cleanup)
        self.port = free_port("127.0.0.2")
        self.tree.hosts("127.0.0.2 remote.test", "127.0.0.3 other.test", port=self.port)

    def remote(self, **kw):
        server = RemoteSmtp("127.0.0.2", self.port, **kw).start()
        self.addCleanup(server.stop)
        return server

    def run_entry(self, recipients, number=1):
        entry = self.tree.queue(number, "<joe@far.test>", recipients, BODY)
        done = self.tree.run_agent(entry)
        self.assertEqual(done.returncode, 0, done.stderr)
        return entry

    def mbox_messages(self, user, box="main"):
        path = os.path.join(self.tree.users, user, box + ".mbx")
        self.assertTrue(os.path.exists(path), path)
        box = mailbox.mbox(path, create=False)
        try:
            return list(box)
        finally:
            box.close()

    def assert_delivered_once(self, user, box="main"):
        messages = self.mbox_messages(user, box)
        self.assertEqual(len(messages), 1)
        message = messages[0]
        self.assertRegex(message.get_from().strip(), SEPARATOR)
        self.assertEqual(message["Subject"], "remote test")
        payload = message.get_payload().replace("\r\n", "\n")
        self.assertEqual(payload, BODY.split("\n\n", 1)[1])
        self.assertIn(LONG_LINE + "\n", self.tree.read("mail", "users", user, box + ".mbx")
                      .decode())

    def remaining(self, entry):
        """The R lines of the rewritten entry, and its T line."""
        lines = self.tree.entry_lines(entry)
        if lines is None:
            return None, None
        tries = [line for line in lines if line.startswith("T")]
        return [line for line in lines if line.startswith("R")], (tries or [None])[0]

    def test_one_entry_reaches_mailboxes_and_the_remote_host(self):
        self.tree.set("_aliases", "jw", "bob-work")
        server = self.remote(refused=["r2@remote.test"])
        entry = self.run_entry(["<alice@localhost>", "<jw>", "<r1@remote.test>",
                                "<r2@remote.test>", "<r3@remote.test>",
                                "<x@nowhere.invalid>"])
        self.assert_delivered_once("alice")
        self.assert_delivered_once("bob", "work")

        self.assertEqual(len(server.messages), 1)
        got = server.messages[0]
        self.assertEqual(got["rcpt_tos"], ["r1@remote.test", "r3@remote.test"])
        self.assertEqual(got["mail_from"], "joe@far.test")
        self.assertEqual(got["content"], crlf(BODY).encode())

        rest, tries = self.remaining(entry)
        self.assertEqual(tries, "T1")
        self.assertIn("R<x@nowhere.invalid>", rest)
        self.assertNotIn("R<r1@remote.test>", rest)
        self.assertNotIn("R<alice@localhost>", rest)
        # The refused recipient leaves the entry in an undeliverable-mail notice.
        self.assertNotIn("R<r2@remote.test>", rest)
        notices = [n for n in os.listdir(self.tree.spool) if n.upper().startswith("DBER")]
        self.assertEqual(len(notices), 1, os.listdir(self.tree.spool))
        self.assertIn(b"r2@remote.test", self.tree.read("mail", "SPOOL", notices[0]))

    def test_routing_by_direct_and_gate(self):
        server = self.remote()
        cases = [
            # DIRECT 0, GATE set: everything not local goes through the gateway, hosts that
            # resolve as well.
            ({"DIRECT": "0", "GATE": "remote.test"}, ["<a@other.test>"], 1, None),
            # DIRECT 0, GATE set, a host that does not resolve: the gateway takes everything.
            ({"DIRECT": "0", "GATE": "remote.test"}, ["<a@other.test>", "<u@nowhere.invalid>"],
             1, None),
            # GATE naming this machine is cleared: nothing is relayed to ourselves.
            ({"DIRECT": "0", "GATE": "korvo.test"}, ["<u@nowhere.invalid>"], 0,
             ["R<u@nowhere.invalid>"]),
            # DIRECT 0 without GATE: remote recipients are never tried and stay.
            ({"DIRECT": "0", "GATE": ""}, ["<a@remote.test>"], 0, ["R<a@remote.test>"]),
        ]
        for number, (settings, recipients, sessions, left) in enumerate(cases, start=1):
            with self.subTest(settings=settings, recipients=recipients):
                for key, value in settings.items():
                    self.tree.set("_SMTP", key, value)
                before = len(server.messages)
                entry = self.run_entry(recipients, number)
                self.assertEqual(len(server.messages) - before, sessions)
                rest, tries = self.remaining(entry)
                self.assertEqual(rest, left)
                if left:
                    self.assertEqual(tries, "T1")
        self.assertEqual([sorted(m["rcpt_tos"]) for m in server.messages],
                         [["a@other.test"], ["a@other.test", "u@nowhere.invalid"]])
        self.assertNotIn("connecting to korvo.test", self.tree.syslog())

    def test_direct_off_without_gate_reports_remote_recipients_at_the_run_limit(self):
        self.tree.set("_SMTP", "DIRECT", "0")
        for number, tries in ((1, 20), (2, 21)):
            self.tree.queue(number, "<joe@korvo.test>", ["<a@remote.test>"], BODY, tries=tries)
        self.tree.set("joe", "MAILADDR", "joe@korvo.test")
        self.tree.user_names.append("joe")
        os.makedirs(os.path.join(self.tree.users, "joe"))
        self.tree.write()
        done = self.tree.run_agent("-qr", "-x")
        self.assertEqual(done.returncode, 0, done.stderr)
        # Below the limit the recipient waits; at it, the sender is told.
        waiting = self.tree.entry_lines(os.path.join(self.tree.spool, "Q0050001.SMD"))
        self.assertIn("R<a@remote.test>", waiting or [], self.tree.syslog())
        self.assertIsNone(self.tree.entry_lines(os.path.join(self.tree.spool, "Q0050002.SMD")))
        done = self.tree.run_agent("-qr", "-x")  # delivers the notice to joe
        [notice] = self.mbox_messages("joe")
        self.assertEqual(notice["Subject"], "Undeliverable Mail")
        self.assertIn("Delivery failed 20 attempts: a@remote.test",
                      notice.get_payload()[0].get_payload())  # the report's text part

    def test_silent_server_is_cancelled_by_the_reply_timer(self):
        self.remote(mode="silent")
        entry = self.run_entry(["<r1@remote.test>"], 1)
        self.assertEqual(self.remaining(entry), (["R<r1@remote.test>"], "T1"))
        log = self.tree.syslog()
        self.assertIn("Timer 20 cancelled blocking call", log)
        self.assertIn("R<r1@remote.test> - 4", log)

        self.tree.set("_SMTP", "DIRECT", "0")
        self.tree.set("_SMTP", "GATE", "remote.test")
        entry = self.run_entry(["<u@nowhere.invalid>"], 2)
        self.assertEqual(self.remaining(entry), (["R<u@nowhere.invalid>"], "T1"))
        self.assertIn("R<u@nowhere.invalid> - 5", self.tree.syslog())

    def test_a_host_that_does_not_answer_is_not_tried_again_for_a_while(self):
        # The greeting never comes, or the connect never completes.
        waits = os.path.join(self.tree.spool, "HOSTWAIT.TXT")
        for number, mode in enumerate(("silent", "unreachable")):
            with self.subTest(mode=mode):
                if os.path.exists(waits):
                    os.remove(waits)
                server = self.remote(mode=mode)
                first = self.run_entry(["<r1@remote.test>"], 10 + 2 * number)
                log = self.tree.syslog()
                self.assertIn("Timer 20 cancelled blocking call", log)
                self.assertIn("remote.test did not answer: not tried again for 300 seconds", log)
                with open(waits) as f:
                    self.assertRegex(f.read(), r"(?m)^remote\.test \d+ 300$")
                before = len(log)
                second = self.run_entry(["<r2@remote.test>"], 11 + 2 * number)
                run = self.tree.syslog()[before:]
                self.assertIn("remote.test did not answer lately: next try in", run)
                self.assertNotIn("connecting to remote.test", run)
                for entry, rcpt in ((first, "r1"), (second, "r2")):
                    self.assertEqual(self.remaining(entry), (["R<%s@remote.test>" % rcpt], "T1"))
                server.stop()

    def test_a_queue_run_fills_local_mailboxes_before_it_waits_for_a_silent_host(self):
        server = self.remote(mode="silent")
        first = self.tree.queue(20, "<joe@far.test>", ["<r1@remote.test>"], BODY)
        local = self.tree.queue(21, "<joe@far.test>", ["<alice>"], BODY)
        mixed = self.tree.queue(22, "<joe@far.test>", ["<r2@remote.test>", "<bob>"], BODY)
        # The reply timer at its real length: the silent host would hold the run 3 minutes.
        env = self.tree.env()
        env["KORVO_TIMER_SCALE"] = "1"
        agent = subprocess.Popen([os.path.join(os.environ["KORVO_BIN_DIR"], "korvod1"), "-qr"],
                                 cwd=self.tree.root, env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: agent.poll() is None and (agent.kill(), agent.wait()))
        boxes = os.path.join(self.tree.users, "%s", "main.mbx")
        self.assertTrue(wait_until(lambda: all(os.path.exists(boxes % u) for u in ("alice", "bob")),
                                   60), self.tree.syslog())
        self.assertIsNone(agent.poll())
        self.assertNotIn("Timer 20 cancelled blocking call", self.tree.syslog())
        # The host goes away: the run goes on to the remote recipients and ends.
        server.stop()
        self.assertEqual(agent.wait(60), 0)
        self.assert_delivered_once("alice")
        self.assert_delivered_once("bob")
        self.assertIsNone(self.tree.entry_lines(local))
        # One run counted for each entry left, the remote recipients alone in it.
        self.assertEqual(self.remaining(first), (["R<r1@remote.test>"], "T1"))
        self.assertEqual(self.remaining(mixed), (["R<r2@remote.test>"], "T1"))

    def test_refused_data_keeps_both_recipients(self):
        self.remote(mode="refuse-data")
        entry = self.run_entry(["<r1@remote.test>", "<r2@remote.test>"])
        self.assertEqual(self.remaining(entry),
                         (["R<r1@remote.test>", "R<r2@remote.test>"], "T1"))
        log = self.tree.syslog()
        self.assertIn("Delivery to remote.test failed - 104", log)
        self.assertIn("R<r1@remote.test> - 4", log)
        self.assertIn("R<r2@remote.test> - 4", log)


if __name__ == "__main__":
    unittest.main()
