"""Mail with numbered tokens delivered through korvod while a reader works on the mailbox, for
the tests of readers beside delivery: message() makes message N (every tenth, those chosen(),
marked for deletion in its Subject), deliver_racing() sends them over several SMTP sessions
and waits until every message not chosen has arrived and no queue entry is left (running
korvod1 -qr for the entries a mailbox busy for a whole wait left for the next run)."""

import os
import re
import smtplib
import subprocess
import threading

from waits import wait_until

MESSAGES = int(os.environ.get("KORVO_RACE_MESSAGES", "2000"))
CONNECTIONS = 5
MARK = "DELETE-ME"
TOKEN = re.compile(rb"token-(\d+)-end")


def chosen(number):
    return number % 10 == 3


def kept():
    return {n for n in range(MESSAGES) if not chosen(n)}


def message(number, label="race"):
    subject = "%s %d%s" % (label, number, " " + MARK if chosen(number) else "")
    return ("From: joe@far.test\r\nTo: alice@korvo.test\r\nSubject: %s\r\n\r\n"
            "token-%d-end\r\nFrom here on a quoted line.\r\n" % (subject, number)).encode()


def tokens(data):
    return [int(t) for t in TOKEN.findall(data)]


def deliver_racing(tree, bin_dir, found, label="race"):
    """found(): the tokens now in the mailbox."""
    def send(numbers):
        with smtplib.SMTP("127.0.0.1", tree.port, timeout=60) as s:
            for n in numbers:
                s.sendmail("joe@far.test", ["alice@korvo.test"], message(n, label))

    senders = [threading.Thread(target=send, args=(range(c, MESSAGES, CONNECTIONS),))
               for c in range(CONNECTIONS)]
    for t in senders:
        t.start()
    for t in senders:
        t.join()
    wanted = kept()

    def arrived():
        return wanted <= set(found()) and not tree.spool_files("Q")

    for _ in range(20):
        if wait_until(arrived, 30):
            return True
        subprocess.run([os.path.join(bin_dir, "korvod1"), "-qr"], cwd=tree.root, env=tree.env(),
                       capture_output=True, timeout=120)
    return arrived()
