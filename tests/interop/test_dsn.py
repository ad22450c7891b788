"""Delivery status notifications end to end: smtplib hands korvod a message with RET, ENVID,
NOTIFY and ORCPT; korvod keeps them in the queue entry; korvod1 passes them to a peer that
offers DSN, leaves them out for one that does not (and reports those recipients as relayed
when they asked for success), reports a local delivery as delivered, honours NOTIFY=NEVER and
returns only the header with RET=HDRS. Python's email reads the reports' delivery-status."""

import email
import email.policy
import glob
import mailbox
import os
import smtplib
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("KORVO_SOURCE_DIR", "."), "tests", "support"))
sys.path.insert(0, os.path.join(os.environ.get("KORVO_SOURCE_DIR", "."), "tests", "integration"))

from remote_smtp import RemoteSmtp, free_port  # noqa: E402
from server_harness import ServerTree, wait_until  # noqa: E402

WITH_DSN, WITHOUT_DSN = "127.0.0.21", "127.0.0.22"
SENDER = "alice@korvo.test"
MESSAGE = ("From: alice@korvo.test\r\nSubject: dsn check\r\n\r\n"
           "the text that a header-only report leaves out\r\n")


def reports_in(text_files, mbox_path):
    """Every report korvod1 wrote: still in the spool, or delivered to the sender."""
    found = []
    for path in text_files:
        with open(path, "rb") as f:
            found.append(email.message_from_bytes(f.read(), policy=email.policy.compat32))
    if os.path.exists(mbox_path):
        for message in mailbox.mbox(mbox_path):
            if message["From"] and "Postmaster" in message["From"]:
                found.append(email.message_from_bytes(message.as_bytes(),
                                                      policy=email.policy.compat32))
    return found


def status_blocks(report):
    """The delivery-status part's blocks: the message's, then one per recipient."""
    self_check = report.get_content_type()
    assert self_check == "multipart/report", self_check
    [status] = [p for p in report.get_payload() if p.get_content_type() ==
                "message/delivery-status"]
    return status.get_payload()


class DsnTest(unittest.TestCase):
    def setUp(self):
        port = free_port(WITH_DSN)
        self.dsn_peer = RemoteSmtp(WITH_DSN, port, dsn=True,
                                   refused=["gone@dsn.test"]).start()
        self.addCleanup(self.dsn_peer.stop)
        self.plain_peer = RemoteSmtp(WITHOUT_DSN, port,
                                     refused=["gone@plain.test", "quiet@plain.test"]).start()
        self.addCleanup(self.plain_peer.stop)
        self.tree = ServerTree(users=("alice", "bob"), smtp={"QUEUEMAIL": "0", "DIRECT": "1"})
        self.addCleanup(self.tree.stop)
        self.tree.host_lines = ["%s dsn.test" % WITH_DSN, "%s plain.test" % WITHOUT_DSN]
        self.tree.list_file("staff", ["bob", "<w@plain.test>"])
        self.tree.start()
        # korvod1's smtp service is the peers' port (korvod listens on its own key).
        with open(os.path.join(self.tree.windir, "SERVICES"), "w") as f:
            f.write("smtp %d/tcp mail\n" % port)

    def send(self, mail_options, recipients):
        """One transaction; recipients: (address, RCPT options) pairs."""
        with smtplib.SMTP("127.0.0.1", self.tree.port, timeout=30) as s:
            code, reply = s.ehlo("client.test")
            self.assertIn("DSN", reply.decode().split("\n"))
            self.assertEqual(s.mail(SENDER, mail_options)[0], 250)
            for address, options in recipients:
                self.assertEqual(s.rcpt(address, options)[0], 250, address)
            self.assertEqual(s.data(MESSAGE)[0], 250)

    def reports(self):
        return reports_in(glob.glob(os.path.join(self.tree.spool, "DBER*.GSE")),
                          os.path.join(self.tree.users, "alice", "main.mbx"))

    def wait_for_reports(self, count):
        settled = wait_until(lambda: len(self.reports()) >= count and
                             not self.tree.spool_files("Q0"), 30)
        self.assertTrue(settled, self.tree.syslog())
        return self.reports()

    def test_requests_go_to_a_dsn_peer_and_success_is_reported_for_the_others(self):
        asked = ["NOTIFY=SUCCESS,FAILURE", "ORCPT=rfc822;first+40client.test"]
        self.send(["RET=HDRS", "ENVID=batch+2B7"],
                  [("x@dsn.test", asked), ("y@plain.test", asked), ("bob@korvo.test", asked),
                   ("z@dsn.test", [])])
        # The local mailbox is delivered to by a pass of its own, reported at once.
        reports = self.wait_for_reports(2)

        # The peer with DSN took the requests over, exactly as given; the other got none.
        self.assertTrue(wait_until(lambda: self.dsn_peer.messages and self.plain_peer.messages))
        [taken] = self.dsn_peer.messages
        self.assertEqual(taken["dsn_mail"], ["RET=HDRS", "ENVID=batch+2B7"])
        self.assertEqual(taken["dsn_rcpt"], {"x@dsn.test": asked, "z@dsn.test": []})
        [plain] = self.plain_peer.messages
        self.assertEqual((plain["rcpt_tos"], plain["mail_options"]), (["y@plain.test"], []))

        # Success reports, from <>: relayed for the peer without DSN, delivered for the local
        # mailbox, nothing for the peer that reports for itself.
        got = {}
        for report in reports:
            self.assertEqual(report["Subject"], "Delivery Report")
            blocks = status_blocks(report)
            self.assertEqual(blocks[0]["Original-Envelope-Id"], "batch+7")
            self.assertEqual(blocks[0]["Reporting-MTA"], "dns; korvo.test")
            for b in blocks[1:]:
                self.assertNotIn(b["Final-Recipient"], got)
                got[b["Final-Recipient"]] = (b["Action"], b["Status"], b["Original-Recipient"])
            text = report.get_payload()[0].get_payload(decode=True).decode()
            self.assertIn("Subject: dsn check", text)
            self.assertNotIn("the text that a header-only report leaves out", text)
        self.assertEqual(got, {
            "rfc822; y@plain.test": ("relayed", "2.0.0", "rfc822;first@client.test"),
            "rfc822; bob@korvo.test": ("delivered", "2.0.0", "rfc822;first@client.test")})
        self.assertIn("dsn check", self.tree.mailbox("bob"))

    def test_never_suppresses_the_notice_and_hdrs_returns_the_header(self):
        self.send(["RET=HDRS"], [("quiet@plain.test", ["NOTIFY=NEVER"]),
                                 ("gone@plain.test", ["ORCPT=rfc822;gone+40plain.test"]),
                                 ("bob@korvo.test", ["NOTIFY=DELAY"])])
        [notice] = self.wait_for_reports(1)
        self.assertEqual(notice["Subject"], "Undeliverable Mail")
        text = notice.get_payload()[0].get_payload(decode=True).decode().replace("\r\n", "\n")
        self.assertTrue(text.startswith("Unknown user: gone@plain.test\n\n"
                                        "Original message follows.\n\n"), text)
        self.assertIn("Subject: dsn check", text)
        self.assertNotIn("the text that a header-only report leaves out", text)
        [block] = status_blocks(notice)[1:]
        self.assertEqual((block["Final-Recipient"], block["Action"], block["Status"],
                          block["Original-Recipient"]),
                         ("rfc822; gone@plain.test", "failed", "5.1.1",
                          "rfc822;gone@plain.test"))
        self.assertIn("undeliverable quiet@plain.test from <alice@korvo.test> RET=HDRS, "
                      "no notice asked for (NOTIFY=NEVER)", self.tree.syslog())
        # NOTIFY=DELAY asks for no success report: bob's delivery reports nothing.
        self.assertIn("dsn check", self.tree.mailbox("bob"))

    def test_a_lists_members_are_not_reported_to_the_sender(self):
        # A success report for each member would tell the sender who is on the list.
        self.send([], [("staff@korvo.test", ["NOTIFY=SUCCESS", "ORCPT=rfc822;staff+40korvo.test"]),
                       ("x@dsn.test", ["NOTIFY=SUCCESS"]), ("y@plain.test", ["NOTIFY=SUCCESS"])])
        [report] = self.wait_for_reports(1)
        self.assertEqual([b["Final-Recipient"] for b in status_blocks(report)[1:]],
                         ["rfc822; y@plain.test"])
        self.assertTrue(wait_until(lambda: len(self.plain_peer.messages) == 1))
        self.assertEqual(sorted(self.plain_peer.messages[0]["rcpt_tos"]),
                         ["w@plain.test", "y@plain.test"])
        self.assertIn("dsn check", self.tree.mailbox("bob"))


if __name__ == "__main__":
    unittest.main()
