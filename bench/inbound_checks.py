#!/usr/bin/env python3
"""The cost of the checks korvod makes on mail from outside (SPF, DKIM, DMARC and the stored
Authentication-Results field): the same messages, signed with RSA-2048 by their From domain,
sent over loopback by smtplib from 127.0.0.2 to a korvod that checks them
(KORVO_TEST_OUTSIDE names that address) and to one that does not, in interleaved rounds. A
scripted name server in this process answers the lookups. Measured: korvod's CPU seconds
(all its threads) per 1000 messages and messages per second at the client, min/median/max
over the rounds. QUEUEMAIL=2 keeps the agent from running, so only reception is counted.

  KORVO_BIN_DIR=build/bin python3 bench/inbound_checks.py [--messages N] [--rounds R]
                                                          [--sessions S]
"""

import argparse
import os
import smtplib
import statistics
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))
import dkim  # noqa: E402
from dkim_keys import rsa_key  # noqa: E402
from name_server import ScriptedNameServer  # noqa: E402
from server_harness import LOCAL_NAME, ServerTree, wait_until  # noqa: E402

OUTSIDE = "127.0.0.2"


def messages(count, pem):
    body = ("x" * 70 + "\r\n") * 13  # about 1 KB with its header
    out = []
    for i in range(count):
        text = ("From: a@good.test\r\nTo: alice@%s\r\nSubject: bench %d\r\n"
                "Message-ID: <%d@good.test>\r\n\r\n%s" % (LOCAL_NAME, i, i, body)).encode()
        out.append(dkim.sign(text, b"s", b"good.test", pem,
                             include_headers=[b"from", b"to", b"subject"]) + text)
    return out


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run(tree, texts, sessions):
    """Sends every text; (korvod CPU seconds, wall seconds)."""
    pid = tree.proc.pid
    before_files = len(tree.spool_files("D"))
    cpu0 = cpu_seconds(pid)
    start = time.monotonic()
    shares = [texts[i::sessions] for i in range(sessions)]

    def send(share):
        with smtplib.SMTP("127.0.0.1", tree.port, local_hostname="client.test",
                          source_address=(OUTSIDE, 0), timeout=60) as smtp:
            for text in share:
                smtp.sendmail("a@good.test", ["alice@" + LOCAL_NAME], text)

    threads = [threading.Thread(target=send, args=(s,)) for s in shares]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wall = time.monotonic() - start
    assert wait_until(lambda: len(tree.spool_files("D")) >= before_files + len(texts), 30)
    return cpu_seconds(pid) - cpu0, wall


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--messages", type=int, default=500)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--sessions", type=int, default=4)
    args = parser.parse_args()
    pem, p = rsa_key()
    dns = ScriptedNameServer({
        "good.test": {"TXT": ["v=spf1 ip4:127.0.0.0/29 -all"]},
        "_dmarc.good.test": {"TXT": ["v=DMARC1; p=reject"]},
        "s._domainkey.good.test": {"TXT": ["v=DKIM1; k=rsa; p=" + p]},
    }).start()
    texts = messages(args.messages, pem)
    trees = {}
    try:
        for name, outside in (("checked", OUTSIDE), ("unchecked", "")):
            tree = ServerTree()
            tree.extra_env.update(KORVO_RESOLVER=dns.resolver, KORVO_TEST_OUTSIDE=outside)
            tree.start()
            trees[name] = tree
        results = {name: [] for name in trees}
        for _ in range(args.rounds):
            for name, tree in trees.items():
                results[name].append(run(tree, texts, args.sessions))
        # One stored message of the checked server, to show what was measured.
        sample = trees["checked"].read_spool(trees["checked"].spool_files("D")[0])
        assert "dkim=pass" in sample and "dmarc=pass" in sample, sample
        print("%d messages of about 1 KB, %d sessions, %d rounds (min / median / max)"
              % (args.messages, args.sessions, args.rounds))
        medians = {}
        for name, runs in results.items():
            cpu = sorted(c * 1000 / args.messages for c, _ in runs)
            rate = sorted(args.messages / w for _, w in runs)
            medians[name] = statistics.median(cpu)
            print("  %-9s  korvod CPU s/1000 msgs %.3f / %.3f / %.3f   msgs/s %.0f / %.0f / %.0f"
                  % (name, cpu[0], statistics.median(cpu), cpu[-1], rate[0],
                     statistics.median(rate), rate[-1]))
        print("  the checks cost %.3f ms of korvod CPU per message (medians)"
              % (medians["checked"] - medians["unchecked"]))
    finally:
        for tree in trees.values():
            tree.stop()
        dns.stop()


if __name__ == "__main__":
    main()
