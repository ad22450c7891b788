"""korvod under systemd with KORVO_CONSOLE=stdout: when standard output is the journal's stream
(JOURNAL_STREAM names it), each line begins with its priority, <3> for "[E]" lines, <7> for
debug "[x]" lines and <6> for the others, so journalctl -p err finds the errors; on a stream
that is not the journal the lines are as they were."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_harness import ServerTree, wait_until  # noqa: E402


class JournalPriorities(unittest.TestCase):
    def run_server(self, journal):
        tree = ServerTree(smtp={"RELAYNETS": "not-a-net"})
        self.addCleanup(tree.stop)
        tree.ini["_GLOBAL"]["DEBUG"] = "1"
        tree.write()
        out = os.path.join(tree.root, "korvod.out")  # start() writes into this same file
        open(out, "wb").close()
        st = os.stat(out)
        tree.extra_env["JOURNAL_STREAM"] = "%d:%d" % (st.st_dev, st.st_ino + (0 if journal else 1))
        tree.start()
        # A client that leaves in the middle of its text: the debug lines of the closed files.
        conn = tree.connect()
        conn.line()
        conn.cmd("HELO client.test")
        conn.cmd("MAIL FROM:<a@client.test>")
        conn.cmd("RCPT TO:<alice@korvo.test>")
        conn.cmd("DATA")
        conn.send("Subject: cut\r\n\r\npart of it\r\n")
        conn.close()
        self.assertTrue(wait_until(lambda: "forced close" in tree.output(), 10), tree.output())
        return tree.output().splitlines()

    def test_each_line_carries_its_priority_on_the_journal_only(self):
        lines = self.run_server(journal=True)
        self.assertTrue(all(re.match(r"^<[367]>", line) for line in lines), lines)
        self.assertIn('<3>[E] bad RELAYNETS entry "not-a-net" ignored', lines)
        self.assertTrue(any(line.startswith("<7>[x]") for line in lines), lines)
        self.assertTrue(any(re.match(r'^<6>\[\d+\]>"220 ', line) for line in lines), lines)
        plain = self.run_server(journal=False)
        self.assertIn('[E] bad RELAYNETS entry "not-a-net" ignored', plain)
        self.assertFalse(any(line.startswith("<") for line in plain), plain)


if __name__ == "__main__":
    unittest.main()
