"""The korvod SMTP dialogue against the real process: golden transcripts, line assembly,
what lands in the spool, end of the text, files left by RSET and by broken connections."""

import glob
import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_harness import ServerTree, outside_address, wait_until  # noqa: E402

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")


def run_transcript(tree, path):
    conn = tree.connect()
    try:
        with open(path) as f:
            for number, raw in enumerate(f, 1):
                raw = raw.rstrip("\n")
                if raw.startswith("#") or not raw:
                    continue
                kind, text = raw[:2], raw[3:]
                if kind == "C:":
                    conn.send(text + "\r\n")
                elif kind == "S:":
                    got = conn.line()
                    assert got == text + "\r\n", "%s:%d: expected %r, got %r" % (
                        os.path.basename(path), number, text, got)
        assert conn.closed(), "connection still open after the transcript"
    finally:
        conn.close()


class ServerTest(unittest.TestCase):
    smtp = {}

    def setUp(self):
        self.tree = ServerTree(smtp=self.smtp, aliases={"postmaster": "alice"})
        self.tree.host_lines = ["10.9.9.9 remote.test"]
        self.tree.list_file("staff", ["alice", "Bob Example <bob>", "", "<carol@remote.test>"])
        self.tree.start()

    def tearDown(self):
        self.tree.stop()

    def transaction(self, conn, recipients, text, sender="<s@client.test>"):
        self.assertTrue(conn.cmd("MAIL FROM:" + sender).startswith("250"))
        for r in recipients:
            self.assertTrue(conn.cmd("RCPT TO:" + r).startswith("250"))
        self.assertTrue(conn.cmd("DATA").startswith("354"))
        conn.send(text)
        return conn.line().rstrip("\r\n")

    def entries(self):
        return self.tree.spool_files("Q")


class TranscriptTest(ServerTest):
    def test_transcripts(self):
        for path in sorted(glob.glob(os.path.join(DATA, "server_*.txt"))):
            with self.subTest(transcript=os.path.basename(path)):
                run_transcript(self.tree, path)


class SpoolTest(ServerTest):
    def test_queue_entry_and_body(self):
        conn = self.tree.connect()
        conn.line()
        reply = self.transaction(
            conn, ["<alice>", "<carol@remote.test> NOTIFY=NEVER", "<staff>"],
            "Subject: x\r\n\r\nFrom here\r\n.From there\r\nfrom low\r\n..\r\n.\r\n")
        self.assertEqual(reply, "250 Ok, message queued")
        [entry] = self.entries()
        self.assertEqual(self.tree.read_spool(entry), (
            "Q%s\\SPOOL\\D%s\r\nS<s@client.test>\r\nR<alice>\r\n"
            "R<carol@remote.test> NOTIFY=NEVER\r\n"
            "R<alice>\r\nR<bob>\r\nR<>\r\nR<carol@remote.test>\r\n") % (
                self.tree.mail, entry[1:]))
        body = self.tree.read_spool("D" + entry[1:]).split("\r\n")
        self.assertRegex(body[0], r"^Received: from localhost \[127\.0\.0\.1\] by korvo\.test$")
        self.assertRegex(body[1], r"^   \(KORVO-1\.07\.24\) id AA\d{5}; "
                                  r"[A-Z][a-z]{2}, [ \d]\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d "
                                  r"[+-]\d{4}$")
        self.assertEqual(body[2:], ["Subject: x", "", ">From here", ">From there", "from low",
                                    ".", ""])

    def test_8bit_text_with_and_without_its_declaration(self):
        # The declaration stays in the entry's S line; 8-bit text without it is logged.
        conn = self.tree.connect()
        conn.line()
        conn.cmd("EHLO client.test")
        while not conn.line().startswith("250 "):
            pass
        for number, sender in enumerate(["<d@client.test> BODY=8BITMIME", "<u@client.test>"]):
            reply = self.transaction(conn, ["<alice>"], "Subject: x\r\n\r\nGr\xfc\xdfe\r\n.\r\n",
                                     sender=sender)
            self.assertEqual(reply, "250 2.0.0 Ok, message queued")
        lines = sorted(self.tree.read_spool(e).split("\r\n")[1] for e in self.entries())
        self.assertEqual(lines, ["S<d@client.test> BODY=8BITMIME", "S<u@client.test>"])
        log = self.tree.syslog()
        self.assertEqual(log.count("without BODY=8BITMIME"), 1, log[-2000:])
        self.assertIn("8-bit text from 127.0.0.1 without BODY=8BITMIME", log)

    def test_text_ends_only_at_crlf_dot_crlf(self):
        conn = self.tree.connect()
        conn.line()
        reply = self.transaction(
            conn, ["<alice>"],
            "a\r\n.\nMAIL FROM:<evil@x>\r\n.\r\r\nb\n.\r\nc\r\n.\r\n")
        self.assertEqual(reply, "250 Ok, message queued")
        [entry] = self.entries()
        body = self.tree.read_spool("D" + entry[1:]).split("\r\n")[2:]
        self.assertEqual(body, ["a", "", "MAIL FROM:<evil@x>", "\r", "b", "", "c", ""])
        self.assertEqual(conn.cmd("NOOP"), "200 OK")

    def test_messages_in_one_second_get_their_own_pairs(self):
        conn = self.tree.connect()
        conn.line()
        for n in range(3):
            self.assertEqual(self.transaction(conn, ["<alice>"], "number %d\r\n.\r\n" % n),
                             "250 Ok, message queued")
        entries = self.entries()
        self.assertEqual(len(entries), 3)
        bodies = sorted(self.tree.read_spool("D" + e[1:]).split("\r\n")[2] for e in entries)
        self.assertEqual(bodies, ["number 0", "number 1", "number 2"])

    def test_rset_and_refused_mail_leave_nothing(self):
        conn = self.tree.connect()
        conn.line()
        self.assertEqual(conn.cmd("MAIL FROM:nobrackets"), "501 invalid syntax for <me>")
        self.assertEqual(self.tree.spool_files(), [])
        conn.cmd("MAIL FROM:<a@b>")
        conn.cmd("RCPT TO:<alice>")
        self.assertEqual(len(self.tree.spool_files()), 3)  # entry, body, lock
        self.assertEqual(conn.cmd("RSET"), "250 ok its reset")
        self.assertEqual(self.tree.spool_files(), [])
        self.assertEqual(conn.cmd("MAIL FROM:<a@b>"), "250 great, its from <a@b>")

    def test_spool_that_cannot_be_written_refuses_mail_and_takes_it_back(self):
        away = self.tree.spool + ".away"
        os.rename(self.tree.spool, away)
        conn = self.tree.connect()
        conn.line()
        self.assertEqual(conn.cmd("MAIL FROM:<a@b>"), "451 spool file error")
        self.assertTrue(conn.cmd("RCPT TO:<alice>").startswith("503"))  # no transaction began
        os.rename(away, self.tree.spool)
        self.assertEqual(conn.cmd("MAIL FROM:<a@b>"), "250 great, its from <a@b>")

    def test_client_gone_before_the_final_dot_leaves_nothing(self):
        # (how the client goes, where it is when it goes)
        # "mail": gone right after its MAIL, while its pair is being reserved.
        cases = [("close", "text"), ("reset", "text"), ("close", "recipients"),
                 ("reset", "mail"), ("close", "mail")]
        for how, where in cases:
            with self.subTest(how=how, where=where):
                good = self.tree.connect()
                good.line()
                self.assertTrue(good.cmd("MAIL FROM:<g@client.test>").startswith("250"))
                gone = self.tree.connect()
                gone.line()
                if where == "mail":
                    gone.send("MAIL FROM:<a@b>\r\n")
                else:
                    gone.cmd("MAIL FROM:<a@b>")
                    gone.cmd("RCPT TO:<alice>")
                if where == "text":
                    gone.cmd("DATA")
                    gone.send("partial line one\r\nand two\r\n")
                if how == "reset":
                    gone.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                         b"\x01\x00\x00\x00\x00\x00\x00\x00")
                mark = self.tree.output().count("forced close of hdrfp")
                gone.close()
                if where != "mail":
                    self.assertTrue(wait_until(
                        lambda: self.tree.output().count("forced close of hdrfp") > mark))
                    # The session beside it still has its own pair and finishes it.
                    self.assertEqual(len(self.tree.spool_files()), 3, self.tree.spool_files())
                self.assertTrue(good.cmd("RCPT TO:<bob>").startswith("250"))
                self.assertTrue(good.cmd("DATA").startswith("354"))
                good.send("whole\r\n.\r\n")
                self.assertEqual(good.line(), "250 Ok, message queued\r\n")
                [entry] = self.entries()
                self.assertIn("R<bob>", self.tree.read_spool(entry))
                # Its lock goes right after the reply.
                pair = sorted([entry, "D" + entry[1:]])
                self.assertTrue(wait_until(lambda: self.tree.spool_files() == pair),
                                self.tree.spool_files())
                good.cmd("QUIT")
                for name in self.tree.spool_files():
                    os.remove(os.path.join(self.tree.spool, name))

    def test_recipient_that_would_not_fit_the_entry_once_rewritten_gets_501(self):
        # A bare local name comes back from a queue run's rewrite as "R<name@LOCALHOST>",
        # which must keep to 198 characters like every line the reader takes whole.
        remote = "r" * (190 - len("@remote.test")) + "@remote.test"
        cases = [
            ("alice-" + "x" * 179, "250 ok, its for <alice-" + "x" * 179 + ">"),
            ("alice-" + "x" * 180, "501 path too long"),
            (remote, "250 ok, its for <%s>" % remote),
        ]
        conn = self.tree.connect()
        conn.line()
        conn.cmd("MAIL FROM:<a@b>")
        for address, reply in cases:
            with self.subTest(length=len(address)):
                self.assertEqual(conn.cmd("RCPT TO:<%s>" % address), reply)
        self.assertEqual(conn.cmd("DATA"), "354 ok, send it; end with <CRLF>.<CRLF>")
        conn.send("text\r\n.\r\n")
        self.assertTrue(conn.line().startswith("250"))
        [entry] = self.entries()
        r_lines = [l for l in self.tree.read_spool(entry).split("\r\n") if l.startswith("R")]
        self.assertEqual(r_lines, ["R<%s>" % cases[0][0], "R<%s>" % remote])

    def test_long_reply_stays_one_line(self):
        conn = self.tree.connect()
        conn.line()
        long_sender = "<" + "s" * 190 + ">"
        reply = conn.cmd("MAIL FROM:" + long_sender)
        self.assertEqual(reply, "250 great, its from " + long_sender)
        self.assertEqual(conn.cmd("RCPT TO:<" + "r" * 300 + "@remote.test>"),
                         "501 path too long")
        self.assertEqual(conn.cmd("NOOP"), "200 OK")


class LineAssemblyTest(ServerTest):
    def test_pieces_and_packets(self):
        conn = self.tree.connect()
        conn.line()
        conn.send("NO")
        time.sleep(0.05)
        conn.send("OP\r")
        time.sleep(0.05)
        conn.send("\n")
        self.assertEqual(conn.line(), "200 OK\r\n")
        conn.send("NOOP\nNOOP\r\r\nHELP\r\n")
        self.assertEqual([conn.line(), conn.line(), conn.line()],
                         ["200 OK\r\n", "200 OK\r\n", "214 not much help available here\r\n"])

    def test_overlong_and_control_command_lines(self):
        cases = [
            # what the client sends as one line, the one reply it gets
            ("X" * 600, "500 line too long"),
            ("NOOP" + "x" * 505 + "RCPT TO:<bob@korvo.test>", "500 line too long"),
            ("NOOP" + "x" * 5000, "500 line too long"),
            ("MAIL FROM:<a\x1ab@c>", "501 control character in command"),
            ("RCPT TO:<a\x00b@c>", "501 control character in command"),
            ("NOOP" + "x" * 490, "200 OK"),
        ]
        conn = self.tree.connect()
        conn.line()
        for line, reply in cases:
            with self.subTest(line=line[:40]):
                conn.send(line + "\r\n")
                self.assertEqual(conn.line(), reply + "\r\n")
                # Nothing of the line is left to run as a command.
                self.assertEqual(conn.cmd("NOOP"), "200 OK")

    def test_text_lines_cross_whole_up_to_998(self):
        lengths = [997, 998, 999, 1200, 2500]
        lines = ["L%d " % n + "y" * (n - len("L%d " % n)) for n in lengths]
        conn = self.tree.connect()
        conn.line()
        conn.cmd("MAIL FROM:<a@b>")
        conn.cmd("RCPT TO:<alice>")
        conn.cmd("DATA")
        conn.send("".join(line + "\r\n" for line in lines) + "end\r\n.\r\n")
        self.assertTrue(conn.line().startswith("250"))
        body = self.tree.read_spool(self.tree.spool_files("D")[0]).split("\r\n")[2:]
        for n, line in zip(lengths[:2], lines):
            self.assertIn(line, body, n)
        # Longer lines may be broken, but never into an empty line, and nothing is lost.
        self.assertNotIn("", body[:-1])
        self.assertEqual("".join(body[:-2]), "".join(lines))
        self.assertEqual(body[-2:], ["end", ""])

    def test_text_is_stored_alike_however_it_arrives(self):
        """The text rules hold whether a message comes in one write, in small packets that
        split lines (and CR from LF) anywhere, or larger than the blocks the server takes."""
        filler = ["p%03d" % i + "p" * 994 for i in range(70)]  # 70 lines of 998: past 64 KiB
        wire = ("".join(line + "\r\n" for line in filler) +
                "..hidden\r\nFrom here\r\n.From there\r\na\rb\r\nnul\0byte\r\n"
                ".\nMAIL FROM:<evil@x>\r\n.\r\r\n" + "x" * 1500 + "\r\n" + "y" * 999 +
                "\r\nend\r\n.\r\n")
        stored = filler + [".hidden", ">From here", ">From there", "a\rb", "nul\0byte", "",
                           "MAIL FROM:<evil@x>", "\r", "x" * 1000, "x" * 500, "y" * 999, "end", ""]
        ways = {
            "one write": [wire],
            "packets of 7": [wire[i:i + 7] for i in range(0, len(wire), 7)],
            "a line a packet": [line + "\n" for line in wire.split("\n")[:-1]],
        }
        for way, packets in ways.items():
            with self.subTest(way=way):
                before = set(self.tree.spool_files("D"))
                conn = self.tree.connect()
                conn.line()
                conn.cmd("MAIL FROM:<a@b>")
                conn.cmd("RCPT TO:<alice>")
                self.assertTrue(conn.cmd("DATA").startswith("354"))
                for packet in packets:
                    conn.send(packet)
                self.assertTrue(conn.line().startswith("250"))
                conn.close()
                [body] = set(self.tree.spool_files("D")) - before
                text = self.tree.read_spool(body).split("\r\n")[2:]
                self.assertEqual(text, stored)

    def test_quit_discards_what_follows(self):
        conn = self.tree.connect()
        conn.line()
        conn.send("QUIT\r\nNOOP\r\nHELP\r\n")
        self.assertEqual(conn.line(), "221 Goodbye\r\n")
        self.assertTrue(conn.closed())


class LogTest(ServerTest):
    def test_control_characters_of_a_command_stay_in_one_log_line(self):
        conn = self.tree.connect()
        conn.line()
        forged = "12:24 10:00 1     SMD-1 [E] forged"
        self.assertEqual(conn.cmd("NOOP\r" + forged), "200 OK")
        self.assertEqual(conn.cmd("HELP\x1b[2J\x08"), "214 not much help available here")
        log = self.tree.syslog()
        self.assertIn('<"NOOP\\x0D' + forged + '"\r\n', log)
        self.assertIn('<"HELP\\x1B[2J\\x08"\r\n', log)
        # Every line of the file is one whole line: no CR but before LF, no other control.
        for line in log.split("\r\n"):
            self.assertFalse(any(ord(c) < 32 or ord(c) == 127 for c in line), repr(line))


class FullDiskTest(unittest.TestCase):
    """A body file that cannot be written to its end is never answered 250."""

    def test_write_failure_gives_451_and_removes_the_pair(self):
        tree = ServerTree()
        try:
            tree.start(file_size_limit=200000)
            conn = tree.connect()
            conn.line()
            conn.cmd("MAIL FROM:<a@b>")
            conn.cmd("RCPT TO:<alice>")
            conn.cmd("DATA")
            conn.send(("x" * 70 + "\r\n") * 5000 + ".\r\n")
            self.assertEqual(conn.line(), "451 message not stored\r\n")
            self.assertEqual(tree.spool_files("Q") + tree.spool_files("D") +
                             tree.spool_files("_"), [])
            self.assertEqual(conn.cmd("MAIL FROM:<a@b>"), "250 great, its from <a@b>")
        finally:
            tree.stop()


class RelayTest(unittest.TestCase):
    """Relaying is refused to a peer outside loopback, this host and RELAYNETS."""

    def run_case(self, relay_nets, source):
        # A peer outside the loopback network needs a listener on that address: the one case
        # where a test server listens beyond loopback (the machine's own address only).
        listen = "127.0.0.1" if source.startswith("127.") else source
        tree = ServerTree(smtp={"RELAYNETS": relay_nets}, listen=listen)
        tree.host_lines = ["10.9.9.9 remote.test"]
        tree.write()
        try:
            tree.start()
            conn = tree.connect(source)
            conn.line()
            conn.cmd("MAIL FROM:<a@b>")
            replies = {form: conn.cmd("RCPT TO:" + form) for form, _ in self.forms}
            local = conn.cmd("RCPT TO:<alice>")
            return replies, local
        finally:
            tree.stop()

    # Each form and the address at another host that it stands for; bob is a local user,
    # so the "-" suffix forms would pass as his mailboxes if the host were cut off.
    forms = [("<carol@remote.test>", "<carol@remote.test>"),
             ("<carol%remote.test@korvo.test>", "<carol@remote.test>"),
             ("<bob-x%remote.test@korvo.test>", "<bob-x@remote.test>"),
             ("<bob-x@remote.test@korvo.test>", "<bob-x@remote.test>"),
             ("<bob-x@remote.test@[127.0.0.1]>", "<bob-x@remote.test>")]

    def test_relay_rule(self):
        outside = outside_address()
        cases = [("198.51.100.0/24", "127.0.0.2", True)]
        if outside:
            cases += [("198.51.100.0/24", outside, False), (outside + "/32", outside, True),
                      ("", outside, False)]
        for nets, source, allowed in cases:
            with self.subTest(relaynets=nets, source=source):
                replies, local = self.run_case(nets, source)
                self.assertEqual(local, "250 ok, its for <alice>")
                for form, address in self.forms:
                    want = ("250 ok, its for " if allowed else "550 relay access denied ") + address
                    self.assertEqual(replies[form], want, form)


if __name__ == "__main__":
    unittest.main()
