"""Rounds of the fault harness that once found a fault, replayed by name with their seed and
round: the same fault at the same point of the same load. Each must now account for every
message (nothing lost, cut short or delivered without a 250) and hold what its mend promised.
Cases whose mend has not landed are listed with the reason and skipped."""

import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fault_tree import make_bin_dir  # noqa: E402
from rounds import run_round  # noqa: E402

BIN_DIR = os.environ.get("KORVO_BIN_DIR", "")

# name, seed, round, kind (the one the round had when it was found), findings that must be
# 0, skip reason
CASES = [
    # The peer cut the connection after a RCPT: the recipient was reported "Unknown user".
    ("peer_drop_at_rcpt_is_no_refusal", "18", 7, "peer-drop", ("noticed",), None),
    # korvod1 killed after a mailbox append, before it rewrote the entry: the next run
    # appended the message again.
    ("agent_killed_after_its_mailbox_append", "31", 19, "kill-korvod1", ("doubled",), None),
    # korvod1 killed after its appends, beside the room reserved for its rewrite: the next
    # queue run removed that leftover with the run's lock, so the entry's run did not learn
    # that its last run was cut off, and appended again.
    ("agent_killed_beside_its_reserved_rewrite", "1225", 25, "kill-korvod1", ("doubled",), None),
    # korvod1, or korvo1, killed in a mailbox append: part of the message stayed in the
    # mailbox and the next run appended it again after the part.
    ("agent_killed_in_a_mailbox_append", "18", 945, "kill-korvod1", ("partial", "doubled"), None),
    ("client_killed_in_a_mailbox_append", "18", 66, "kill-korvo1", ("partial", "doubled"), None),
    # An openat that failed in korvod1 or in korvo1: an accepted message reached nobody.
    ("failed_open_in_the_agent", "18", 268, "io-korvod1", (), None),
    ("failed_open_in_the_client", "18", 773, "io-korvo1", (), None),
    # korvo1 killed after the message builder wrote the header block and the entry, before
    # the text: the header alone was delivered.
    ("client_killed_after_the_header", "18", 2, "kill-korvo1", (), None),
    # korvod killed in a transaction: its pair stayed in the spool for ever.
    ("server_killed_in_a_transaction", "18", 8, "kill-korvod", ("left",), None),
    # korvod killed between taking an entry's lock and writing the pending entry.
    ("server_killed_before_its_pending_entry", "18", 152, "kill-korvod", ("left",), None),
    # A full spool disk met at the rewrite after the deliveries: the old entry stayed and the
    # next run delivered its recipients again.
    ("full_spool_disk_at_the_rewrite", "18", 566, "disk-full", ("doubled",), None),
    # The rename that puts a rewritten entry in place failed after the run's deliveries: the
    # run let go of its lock and the notes in it, and the next run delivered them again.
    ("failed_rename_of_the_rewrite", "909", 14, "io-korvod1", ("doubled",), None),
    # korvod1 killed after the gateway's 250, before it removed the entry: the next run sent
    # it again.
    ("agent_killed_after_the_gateway_took_it", "31", 9, "kill-korvod1", ("doubled",), None),
    # korvod1 killed after a mailbox append, then megabytes of other mail to that mailbox
    # before the next run: the run's look for its copy at the mailbox's end missed it.
    ("agent_killed_after_an_append_then_more_mail", "7", 10, "kill-after-append", ("doubled",),
     None),
    # korvod stopped by SIGTERM while its agents delivered: it ended at once and left them to
    # be killed by the service manager.
    ("server_stopped_while_its_agents_deliver", "7", 5, "stop-korvod", ("outlived",), None),
    # korvod1 killed between removing the entry and removing its body and lock, and korvo1
    # killed while it queued a message: what they left stayed until korvod's next start
    # ("restart" counts what that start removed).
    ("agent_killed_while_removing_a_pair", "31", 36, "kill-korvod1", ("left", "restart"), None),
    ("client_killed_while_queueing", "33", 20, "kill-korvo1", ("left", "restart"), None),
]


class FaultRegressions(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bins = make_bin_dir(BIN_DIR, tempfile.mkdtemp(prefix="korvo-faults-bin-"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.bins, ignore_errors=True)

    def replay(self, seed, index, kind, must_hold, skip):
        if skip:
            self.skipTest(skip)
        r = run_round(seed, index, self.bins, kind)
        if r.get("skipped"):
            self.skipTest("a small disk cannot be mounted here")
        detail = "\n".join(r.get("details", []))
        for finding in ("lost", "partial", "ghost") + tuple(must_hold):
            self.assertEqual(r.get(finding), 0, "%s in %s\n%s" % (finding, r["variant"], detail))


def _make(case):
    name, seed, index, kind, must_hold, skip = case
    return lambda self: self.replay(seed, index, kind, must_hold, skip)


for _case in CASES:
    setattr(FaultRegressions, "test_" + _case[0], _make(_case))

if __name__ == "__main__":
    unittest.main()
