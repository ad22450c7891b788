"""Mail with numbered tokens delivered through korvod while a reader works on the mailbox, for
the tests of readers beside delivery: message() makes message N (every tenth, those chosen(),
marked for deletion in its Subject), deliver_racing() sends them over several SMTP sessions
and waits until every message not chosen has arrived and no queue entry is left (running
korvod1 -qr as soon as the entries a mailbox busy for a whole wait left for the next run are
all that is left). It returns False as soon as nothing is left to deliver with a message still
missing, so a lost message is reported at once rather than waited for."""

import os
import re
import smtplib
import subprocess
import threading
import time

from waits import wait_until

MESSAGES = int(os.environ.get("KORVO_RACE_MESSAGES", "2000"))
CONNECTIONS = 5
MARK = "DELETE-ME"
# The longest wait, once every message was accepted, for the last of them to be delivered.
SETTLE_SECONDS = 60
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

    def settled():
        # Entries are left and none is being worked on (a run holds an entry's lock file, named
        # with a leading "_"): those are waiting for the next run, which is started at once.
        names = os.listdir(tree.spool)
        return (any(n.upper().startswith("Q") for n in names)
                and not any(n.startswith("_") for n in names))

    end = time.monotonic() + SETTLE_SECONDS
    while True:
        wait_until(lambda: arrived() or settled() or not tree.spool_files("Q"),
                   max(0.0, end - time.monotonic()), step=0.05)
        if arrived():
            return True
        if not tree.spool_files("Q"):
            # Nothing is left to deliver: a message still missing is lost, unless a reader
            # rewriting the mailbox in place hid it from this look for a moment.
            return wait_until(arrived, 10, step=0.05)
        if time.monotonic() >= end:
            return False
        subprocess.run([os.path.join(bin_dir, "korvod1"), "-qr"], cwd=tree.root, env=tree.env(),
                       capture_output=True, timeout=120)
