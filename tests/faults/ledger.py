"""Accounts for every token of a round once everything has settled. Each accepted message
must be, for each recipient, in that recipient's mailbox (or the peer's store) exactly once,
or named in exactly one notice to its sender; a message in doubt may be there at most once
per recipient; a refused message must be nowhere. No copy may be cut short, and the spool,
the users' folders and the temporary folder must hold nothing but mailboxes (and the log).

Findings, counted per message and recipient:
  lost     an accepted message neither delivered nor reported to one recipient
  doubled  more than one copy (or copy and notice) for one recipient
  partial  a stored copy that lacks lines
  ghost    a copy of a refused message, or a copy in a mailbox it was not sent to
  noticed  a recipient named in a notice (an account, yet here a bounce: see faults.py)
  left     files left over: queue entries, body files, locks, temporary files"""

import os
import re

from fault_tree import SENDER, USERS

SPENT = ".spent"  # in the spool: files korvod and its agents keep for reuse
DOTLOCKS = ".dotlocks"  # in the spool: the mailboxes' dotlock files, kept between deliveries

SEPARATOR = re.compile(r"^From \S+ \w{3} \w{3} \d\d \d\d:\d\d:\d\d \d{4}$")
TOKEN = re.compile(r"TOKEN (FT-[\w-]+) BEGIN")
NOTICE_LINE = re.compile(r"^(?:Unknown user|Local delivery error|Host resolve failed 3 attempts"
                         r"|Delivery failed 20 attempts): ([^@\s]+)@\S+$")


def split_mailbox(text):
    """The messages of a mailbox, each as its list of lines (separator first)."""
    messages = []
    for line in text.replace("\r\n", "\n").split("\n"):
        if SEPARATOR.match(line):
            messages.append([line])
        elif messages:
            messages[-1].append(line)
        elif line:
            messages.append(["(no separator)", line])
    return messages


def whole(lines, token, expected):
    """True when the copy holds the first and last token lines and every numbered line."""
    text = "\n".join(lines)
    numbered = len(re.findall(r"^>?line \d{3,} of %s " % re.escape(token), text, re.M))
    return ("TOKEN %s END" % token) in text and numbered == expected


def is_notice(lines):
    return any(re.match(r"Subject:\s+Undeliverable Mail$", line) for line in lines[:20])


class Ledger:
    def __init__(self, messages):
        self.messages = {m.token: m for m in messages}
        self.copies = {}   # (token, identity) -> number of stored copies
        self.notices = {}  # (token, identity) -> number of notices naming it
        self.partial = 0
        self.ghost = 0
        self.left = []
        self.details = []

    def _count(self, table, key):
        table[key] = table.get(key, 0) + 1

    def read_mailboxes(self, tree):
        for user in USERS:
            for lines in split_mailbox(tree.mailbox(user)):
                if is_notice(lines):
                    self._read_notice(lines)
                    continue
                found = TOKEN.findall("\n".join(lines))
                if not found:
                    self.details.append("%s holds a message without a token" % user)
                    self.partial += 1
                    continue
                self._copy(found[0], user, lines)

    def _read_notice(self, lines):
        # A notice names recipients and carries one failed message; a notice about a notice
        # (to the postmaster) carries the first notice, whose lines carry the token.
        named = [m.group(1).lower() for m in (NOTICE_LINE.match(l.lstrip(">")) for l in lines) if m]
        found = TOKEN.findall("\n".join(lines))
        if not found:
            return
        token = found[0]
        for who in set(named):
            if who not in (SENDER, "postmaster"):
                self._count(self.notices, (token, who))

    def _copy(self, token, who, lines):
        msg = self.messages.get(token)
        if msg is None:
            self.details.append("%s holds unknown token %s" % (who, token))
            self.ghost += 1
            return
        if not whole(lines, token, msg.lines):
            self.partial += 1
            self.details.append("partial copy of %s for %s" % (token, who))
        self._count(self.copies, (token, who))

    def read_peer(self, peer_messages):
        for m in peer_messages:
            text = m["content"].decode("latin-1").replace("\r\n", "\n")
            found = TOKEN.findall(text)
            if not found:
                continue
            for rcpt in m["rcpt_tos"]:
                self._copy(found[0], rcpt.split("@")[0].lower(), text.split("\n"))

    def read_leftovers(self, tree):
        self.left = leftovers(tree)


    def verdict(self):
        """Counts per finding, and one line per finding for the report."""
        lost = doubled = 0
        for token, msg in self.messages.items():
            wanted = set(msg.identities())
            for who in sorted(wanted):
                n = self.copies.get((token, who), 0) + self.notices.get((token, who), 0)
                if msg.outcome == "accepted" and n == 0:
                    lost += 1
                    self.details.append("lost %s for %s (%s)" % (token, who, msg.reply))
                elif n > 1:
                    doubled += 1
                    self.details.append("%d copies of %s for %s" % (n, token, who))
                elif msg.outcome == "refused" and n > 0:
                    self.ghost += 1
                    self.details.append("refused %s reached %s (%s)" % (token, who, msg.reply))
            for (t, who), n in list(self.copies.items()) + list(self.notices.items()):
                if t == token and who not in wanted:
                    self.ghost += 1
                    self.details.append("%s reached %s, not a recipient" % (token, who))
        for (token, who), n in sorted(self.notices.items()):
            self.details.append("a notice names %s for %s" % (token, who))
        for path in self.left:
            self.details.append("left over: " + path)
        return {"lost": lost, "doubled": doubled, "partial": self.partial, "ghost": self.ghost,
                "left": len(self.left), "noticed": sum(self.notices.values())}


def leftovers(tree):
    """Every file of the spool, the users' folders and the temporary folder that is neither
    a mailbox nor the log nor the server's instance file."""
    left = []
    for folder in (tree.spool, tree.tmp):
        for name in os.listdir(folder):
            # The log, the server's instance file and the hidden directories of files kept for
            # reuse belong there (what a killed program kept in it goes with the next program
            # that keeps files there, or with korvod's next queue run).
            if not name.upper().startswith("SYSLOG.") and name.upper() != "KORVOD.PID" \
                    and name not in (SPENT, DOTLOCKS):
                left.append(os.path.join(folder, name))
    for user in USERS:
        folder = os.path.join(tree.users, user)
        for name in os.listdir(folder):
            if name != "main.mbx":
                left.append(os.path.join(folder, name))
    return left
