"""korvocfg queue and mailq on a spool with waiting entries: one deferred by a peer's 450 at
RCPT, one by a name service that fails for now, one never tried. Each block shows the entry,
its size, age and sender, and each recipient with its run count and the reason it waits
(the address alone, without the parameters an entry keeps after it); --json parses to the
same facts."""

import json
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("KORVO_SOURCE_DIR", "."), "tests", "support"))

from name_server import SERVFAIL, ScriptedNameServer  # noqa: E402
from remote_smtp import RemoteSmtp, free_port  # noqa: E402
from remote_tree import RemoteTree  # noqa: E402

BIN_DIR = os.environ.get("KORVO_BIN_DIR", "")
PEER = "127.0.0.8"
BODY = "From: alice@korvo.test\nSubject: waits\n\nhello\n"


class QueueListing(unittest.TestCase):
    def setUp(self):
        self.dns = ScriptedNameServer({"down.test": {"rcode": SERVFAIL}}).start()
        self.addCleanup(self.dns.stop)
        self.tree = RemoteTree()
        self.addCleanup(self.tree.cleanup)
        self.tree.set("_GLOBAL", "DEBUG", "0")  # the reasons are in the log without debug
        port = free_port(PEER)
        self.tree.hosts("%s busy.test down.test" % PEER, port=port)
        self.peer = RemoteSmtp(PEER, port, deferred=["carol@busy.test"]).start()
        self.addCleanup(self.peer.stop)

    def run_program(self, *command):
        return subprocess.run([os.path.join(BIN_DIR, command[0])] + list(command[1:]),
                              cwd=self.tree.root, env=self.tree.env(), capture_output=True,
                              timeout=60)

    def test_each_waiting_recipient_shows_its_reason(self):
        # The delivery report requests after an address are no part of what is listed.
        busy = self.tree.queue(1, "<alice@korvo.test> RET=HDRS",
                               ["<carol@busy.test> NOTIFY=FAILURE ORCPT=rfc822;carol+40busy.test"],
                               BODY)
        down = self.tree.queue(2, "<bob@korvo.test>", ["<dave@down.test>"], BODY, tries=2)
        fresh = self.tree.queue(3, "<alice@korvo.test>", ["<erin@busy.test>", "<bob>"], BODY)
        # busy.test is found in the stack's HOSTS file; down.test's MX query fails for now.
        for entry, env in ((busy, {}), (down, {"KORVO_RESOLVER": self.dns.resolver})):
            done = self.tree.run_agent(entry, env=env)
            self.assertEqual(done.returncode, 0, done.stderr)

        listed = self.run_program("korvocfg", "queue")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        text = listed.stdout.decode()
        size = len(BODY.replace("\n", "\r\n"))
        lines = text.splitlines()
        blocks = {os.path.basename(p): i for p in (busy, down, fresh)
                  for i, line in enumerate(lines) if line.startswith(os.path.basename(p))}
        self.assertEqual(len(blocks), 3, text)
        self.assertRegex(lines[blocks[os.path.basename(busy)]],
                         r"^Q0050001\.SMD  %d bytes  \d+s  <alice@korvo\.test>$" % size)
        self.assertEqual(lines[blocks[os.path.basename(busy)] + 1],
                         "    carol@busy.test  runs 1  450 4.2.1 mailbox busy, try again later")
        self.assertEqual(lines[blocks[os.path.basename(down)] + 1],
                         "    dave@down.test  runs 3  dave@down.test waits: the name service "
                         "failed for now")
        self.assertEqual(lines[blocks[os.path.basename(fresh)] + 1:
                               blocks[os.path.basename(fresh)] + 3],
                         ["    erin@busy.test  runs 0", "    bob  runs 0"])
        self.assertEqual(lines[-1], "3 entries, %d bytes, 4 recipients" % (3 * size))

        # The same listing, but for the ages: a second may have passed between the two runs.
        mailq = self.run_program("korvo-sendmail", "-bp")
        def ageless(listing):
            return re.sub(r"  \d+s  <", "  <", listing)
        self.assertEqual((mailq.returncode, ageless(mailq.stdout.decode())), (0, ageless(text)))

        as_json = json.loads(self.run_program("korvocfg", "queue", "--json").stdout)
        self.assertEqual(as_json["total"], {"entries": 3, "bytes": 3 * size, "recipients": 4})
        by_id = {e["id"]: e for e in as_json["entries"]}
        self.assertEqual(by_id["Q0050001.SMD"]["sender"], "alice@korvo.test")
        self.assertEqual(by_id["Q0050001.SMD"]["recipients"],
                         [{"address": "carol@busy.test", "runs": 1,
                           "reason": "450 4.2.1 mailbox busy, try again later"}])
        self.assertEqual(by_id["Q0050002.SMD"]["recipients"][0]["runs"], 3)
        self.assertEqual(by_id["Q0050003.SMD"]["size"], size)

    def test_an_empty_queue_says_so(self):
        done = self.run_program("korvocfg", "queue")
        self.assertEqual((done.returncode, done.stdout.decode()),
                         (0, "Queue empty: 0 entries, 0 bytes, 0 recipients\n"))


if __name__ == "__main__":
    unittest.main()
