"""One round of the fault harness: a fresh tree, korvod, the peer, a load of numbered
messages over SMTP and through korvo1, and one fault chosen from the round's seed; then
everything settles (what died is restarted, the server's queue runs and the agents finish,
the locks a killed program left are aged past the hour after which the system breaks them,
and queue runs are made until the spool is empty) and every token is accounted for.

Fault kinds (the variant is chosen from the seed too):
  kill-korvod   SIGKILL of korvod at a random moment, or at its Nth write/sendto/openat/
                rename/unlink, or at the Nth fsync of its sync threads
  kill-korvod1  SIGKILL of a running agent at a random moment, or of the first agent at its
                Nth write/fsync/rename/openat/unlink (mailbox appends, rewrites, syncs)
  kill-korvo1   the same for korvo1 queueing and sending a message
  io-korvod     one failed call in korvod: write (ENOSPC, EIO), openat, rename, or the fsync
                of a sync thread (EIO), at the Nth call
  io-korvod1    one failed call in the first agent: write, fsync, rename, openat
  io-korvo1     one failed call in korvo1
  disk-full     the mail tree on a small tmpfs that is all but full from the start, or is
                filled up at a random moment of the load
  peer-drop     the remote peer cuts the connection at the Nth HELO, MAIL, RCPT or DATA
  kill-after-append
                SIGKILL of the first agent at its 2nd or 4th fsync (after a mailbox append,
                before the entry is updated), then 5 messages of 1 MB to every local user
                before the next queue run: that run must not append the killed one again
  stop-korvod   SIGTERM to korvod at a random moment of the load, as its service manager
                stops it; an agent still running once korvod has ended is killed, as the
                manager would ("outlived" counts them)
Remote recipients are at far.test, which no name lookup finds: korvod takes them (ACCEPTANY)
and the agents hand them to the gateway remote.test, the peer."""

import os
import random
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from fault_tree import PEER_HOST, FaultTree, wait_until  # noqa: E402
from ledger import Ledger, leftovers  # noqa: E402
from load import (REMOTE, RECIPIENTS, Message, SmtpSender, client_args,  # noqa: E402
                  client_outcome, identity)
from remote_smtp import RemoteSmtp  # noqa: E402

KINDS = ("kill-korvod", "kill-korvod1", "kill-korvo1", "io-korvod", "io-korvod1", "io-korvo1",
         "disk-full", "peer-drop", "kill-after-append", "stop-korvod")

# The range of N for a fault at the Nth call, per program and system call: about as many
# calls as that program makes in one round (korvod's fsyncs: per sync thread), so that most
# faults land somewhere in the load.
CALL_RANGE = {
    "korvod": {"write": 230, "sendto": 28, "openat": 22, "rename": 2, "unlink": 5, "fsync": 5},
    "korvod1": {"write": 17, "openat": 41, "rename": 1, "unlink": 6, "fsync": 2},
    "korvo1": {"write": 50, "openat": 60, "rename": 1, "unlink": 6, "fsync": 4},
}
SYSCALLS = {"fsync": "fsync,fdatasync", "rename": "rename,renameat,renameat2"}
ERRORS = {"write": ("ENOSPC", "EIO"), "openat": ("EIO",), "rename": ("EIO",), "fsync": ("EIO",)}
DISK_SIZE = 4 * 1024 * 1024  # korvod takes mail only while 1 MB is free
OTHER_MAIL = 5           # kill-after-append: messages to every local user after the kill
OTHER_MAIL_LINES = 16000  # about 1 MB each


def plan(kind, rng):
    """What exactly goes wrong in this round."""
    f = {"kind": kind}
    program = kind.split("-", 1)[1]
    if kind == "kill-after-append":
        n = rng.choice((2, 4))
        f.update(variant="fsync %d" % n, call="fsync", n=n, action="signal=SIGKILL")
    elif kind == "stop-korvod":
        f.update(variant="time", delay=rng.random() * 0.3)
    elif kind.startswith("kill-"):
        calls = {"kill-korvod": ("write", "sendto", "openat", "rename", "unlink", "fsync"),
                 "kill-korvod1": ("write", "fsync", "rename", "openat", "unlink"),
                 "kill-korvo1": ("write", "fsync", "rename", "openat")}[kind]
        if rng.random() < 0.3:
            f["variant"] = "time"
            f["delay"] = rng.random() * (0.4 if kind == "kill-korvo1" else 0.8)
        else:
            call = rng.choice(calls)
            f.update(variant=call, call=call, n=rng.randint(1, CALL_RANGE[program][call]),
                     action="signal=SIGKILL")
    elif kind.startswith("io-"):
        call = rng.choice(("write", "write", "openat", "rename", "fsync"))
        err = rng.choice(ERRORS[call])
        f.update(variant="%s:%s" % (call, err), call=call,
                 n=rng.randint(1, CALL_RANGE[program][call]),
                 action="error=" + err)
    elif kind == "disk-full":
        # Full from the start (korvod refuses MAIL), or filled up while the load runs (the
        # agents meet it in their appends, rewrites and notices).
        f["free"] = rng.randrange(0, 64 * 1024)
        f["when"] = 0 if rng.random() < 0.3 else rng.random() * 0.8
        f["variant"] = "at start" if f["when"] == 0 else "during load"
    elif kind == "peer-drop":
        step = rng.choice(("HELO", "MAIL", "RCPT", "DATA"))
        f.update(variant=step, drop=(step, rng.randint(1, 2)))
    return f


def strace_args(f, out):
    """Tracer arguments that make the planned call fail or kill its caller."""
    call = f["call"]
    calls = SYSCALLS.get(call, call)
    return ["-o", out, "-e", "trace=" + calls,
            "-e", "inject=%s:%s:when=%d" % (calls, f["action"], f["n"])]


def threads_of(pid, main):
    try:
        tids = sorted(int(t) for t in os.listdir("/proc/%d/task" % pid))
    except OSError:
        return []
    return [t for t in tids if (t == pid) == main]


class Injector:
    """Lays the planned fault onto the running programs and tells whether it happened."""

    def __init__(self, tree, f, rng):
        self.tree = tree
        self.f = f
        self.rng = rng
        self.trace = os.path.join(tree.faults, "trace")
        self.tracer = None
        self.killed = False
        self.outlived = 0
        self.stop = threading.Event()
        self.thread = None

    def client_prefix(self):
        if self.f["kind"] in ("kill-korvo1", "io-korvo1") and "call" in self.f:
            return ["strace", "-f"] + strace_args(self.f, self.trace)
        return []

    def before_load(self):
        kind = self.f["kind"]
        if kind in ("kill-korvod1", "io-korvod1", "kill-after-append") and "call" in self.f:
            with open(os.path.join(self.tree.faults, "ticket"), "w") as t:
                t.write(" ".join(strace_args(self.f, self.trace)))
        elif kind in ("kill-korvod", "io-korvod") and "call" in self.f:
            pid = self.tree.server_pid()
            # fsync runs on the sync threads, everything else on the main thread.
            tids = threads_of(pid, main=self.f["call"] != "fsync")
            args = ["strace"] + strace_args(self.f, self.trace)
            for t in tids:
                args += ["-p", str(t)]
            log = os.path.join(self.tree.faults, "tracer.err")
            with open(log, "wb") as err:
                self.tracer = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=err)
            wait_until(lambda: self.tracer.poll() is not None or
                       self.tree.read_text(log).count("attached") >= len(tids), 10)
        elif self.f.get("variant") == "time" and kind != "kill-korvo1":
            self.thread = threading.Thread(target=self._kill_later, daemon=True)
            self.thread.start()

    def _kill_later(self):
        end = time.monotonic() + self.f["delay"]
        # A stop of korvod comes even when the load has been sent: deliveries go on after it.
        while not self.stop.is_set() or self.f["kind"] == "stop-korvod":
            if time.monotonic() >= end:
                if self.f["kind"] == "stop-korvod":
                    return self._stop_during_deliveries()
                if self.f["kind"] == "kill-korvod":
                    pids = [self.tree.server_pid()] if self.tree.server_alive() else []
                else:
                    pids = self.tree.agents_alive()
                if pids:
                    try:
                        os.kill(self.rng.choice(pids), signal.SIGKILL)
                        self.killed = True
                    except OSError:
                        pass
                    return
            time.sleep(0.005)

    def _stop_during_deliveries(self):
        """Once an agent runs (the load may be sent already: its deliveries go on)."""
        if wait_until(lambda: self.tree.agents_alive(), 10, 0.002):
            self.outlived = self.tree.stop_as_the_service_manager()
            self.killed = True

    def kill_client_later(self, proc):
        if self.f["kind"] == "kill-korvo1" and self.f.get("variant") == "time":
            time.sleep(self.f["delay"])
            if proc.poll() is None:
                proc.kill()
                self.killed = True

    def lift(self):
        """Ends the fault: the tracer detaches, an unused ticket is taken back."""
        self.stop.set()
        if self.thread:
            self.thread.join()
        if self.tracer and self.tracer.poll() is None:
            self.tracer.send_signal(signal.SIGINT)
            try:
                self.tracer.wait(10)
            except subprocess.TimeoutExpired:
                self.tracer.kill()
                self.tracer.wait()
        try:
            os.remove(os.path.join(self.tree.faults, "ticket"))
        except OSError:
            pass

    def fired(self, peer):
        if self.f["kind"] == "peer-drop":
            return peer.recorder.dropped
        if self.f["kind"] == "disk-full":
            return True
        if "call" in self.f:
            text = ""
            for name in os.listdir(self.tree.faults):
                if name.startswith("trace"):
                    text += self.tree.read_text(os.path.join(self.tree.faults, name))
            return "INJECTED" in text or "killed by SIGKILL" in text
        return self.killed


def make_messages(seed, index, rng, big):
    names = list(RECIPIENTS)
    msgs = []
    for k in range(rng.randint(4, 6) + 1):
        rcpts = rng.sample(names, rng.randint(1, 3))
        lines = rng.randint(100, 400) if big else rng.randint(5, 150)
        msgs.append(Message("FT-%s-%d-%d" % (seed, index, k), rcpts, lines, by_client=(k == 0)))
    return msgs


def send_other_mail(tree, seed, index, rng):
    """Megabytes of mail to every local user, each message alone so that korvod hands it to an
    agent at once; waits until it is delivered. Then korvod starts again with the usual queue
    timer, so the settling runs come only now, after this mail."""
    users = [r for r in RECIPIENTS if r not in REMOTE]
    msgs = [Message("FT-%s-%d-big%d%s" % (seed, index, k, u), [u], OTHER_MAIL_LINES)
            for k in range(OTHER_MAIL) for u in users]
    sender = SmtpSender(tree.smtp_port, random.Random(rng.random()), timeout=30)
    for m in msgs:
        sender.send(m)
    sender.close()

    def delivered():
        return all(tree.mailbox(identity(m.rcpts[0])).count("TOKEN %s END" % m.token)
                   for m in msgs if m.outcome == "accepted")
    wait_until(delivered, 60, 0.05)
    tree.stop_server()
    tree.ini["_SMTP"]["TIMER"] = "1"
    tree.write()
    return msgs


def fill_disk(tree, free):
    """Leaves about `free` bytes on the tree's small disk."""
    st = os.statvfs(tree.mail)
    size = max(0, st.f_bavail * st.f_frsize - free)
    path = os.path.join(tree.mail, "ballast")
    with open(path, "wb", buffering=0) as f:
        try:  # the programs write beside it: the disk may fill before the ballast is whole
            while size > 0:
                size -= f.write(b"\0" * min(size, 65536))
        except OSError:
            pass
    return path


def settle(tree, result, client_killed):
    """Restarts what died (korvod; korvo1 as a queue run of its own), lets the server's queue
    runs and its agents finish, then ends the server, ages the locks a killed program left,
    runs the queue until it is empty, and starts korvod once more (its start removes what
    dead writers left unfinished; "restart" counts the files it removed)."""
    if not tree.server_alive():
        result["restarted"] = True
        tree.start_server()
    if client_killed:
        proc = tree.client(["-qr", "-x"])
        proc.communicate(timeout=120)
    runs = tree.queue_runs()
    wait_until(lambda: tree.queue_runs() >= runs + 2 and not tree.agents_alive(), 30, 0.05)
    tree.stop_server()
    if not wait_until(lambda: not tree.agents_alive(), 30, 0.05):
        result["hung"] = len(tree.agents_alive())
        for pid in tree.agents_alive():
            os.kill(pid, signal.SIGKILL)
    # A lock left by a killed program is broken by the next program that wants it once it is
    # an hour old: here the hour passes at once.
    aged = 0
    past = time.time() - 7200
    for folder in [tree.spool] + [os.path.join(tree.users, u) for u in os.listdir(tree.users)]:
        for name in os.listdir(folder):
            if "~" in name or name.lower().endswith(".lck"):
                os.utime(os.path.join(folder, name), (past, past))
                aged += 1
    result["aged"] = aged
    for _ in range(4):
        if not [n for n in os.listdir(tree.spool) if n[0] in "Qq"]:
            break
        tree.queue_run_by_hand()
    # What only korvod's start removes (a dead writer's unfinished pair) is counted, and then
    # korvod starts once more.
    result["restart"] = len(leftovers(tree))
    tree.start_server()
    tree.stop_server()
    result["restart"] -= len(leftovers(tree))


def run_round(seed, index, bin_dir, kind=None, keep=False):
    rng = random.Random("%s:%d" % (seed, index))
    kind = kind or KINDS[index % len(KINDS)]  # the kinds take turns; the rest is random
    f = plan(kind, rng)
    if kind == "disk-full" and os.geteuid() != 0:
        return {"kind": kind, "variant": "skipped", "skipped": True}
    tree = FaultTree(bin_dir, disk_size=DISK_SIZE if kind == "disk-full" else None)
    if kind == "kill-after-append":
        # No queue run before the other mail has arrived; room for that mail's size.
        tree.ini["_SMTP"].update(TIMER="60", MAXSIZE=str(2 * 1024 * 1024))
        tree.write()
    peer = RemoteSmtp(PEER_HOST, tree.peer_port, drop_at=f.get("drop")).start()
    result = {"kind": kind, "variant": f["variant"], "seed": seed, "index": index,
              "root": tree.root}
    try:
        tree.start_server()
        ballast = []
        if kind == "disk-full" and f["when"] == 0:
            ballast.append(fill_disk(tree, f["free"]))
        elif kind == "disk-full":
            def fill_later():
                time.sleep(f["when"])
                ballast.append(fill_disk(tree, f["free"]))
            filler = threading.Thread(target=fill_later)
            filler.start()
        msgs = make_messages(seed, index, rng, kind in ("disk-full", "stop-korvod"))
        inj = Injector(tree, f, rng)
        smtp = [m for m in msgs if not m.by_client]
        if kind in ("kill-korvod", "io-korvod") and f.get("call") == "fsync":
            # korvod's sync threads start with its first message: one goes before the fault.
            first = SmtpSender(tree.smtp_port, random.Random(rng.random()))
            first.send(smtp.pop())
            first.close()
        inj.before_load()
        client = [m for m in msgs if m.by_client]
        senders = [SmtpSender(tree.smtp_port, random.Random(rng.random())) for _ in range(2)]

        def send_all(sender, part):
            for m in part:
                sender.send(m)
            sender.close()

        def run_client():
            for m in client:
                proc = tree.client(client_args(tree, m), inj.client_prefix())
                killer = threading.Thread(target=inj.kill_client_later, args=(proc,))
                killer.start()
                try:
                    out, _ = proc.communicate(timeout=90)
                except subprocess.TimeoutExpired:
                    # The tracer's child too: it holds the output open.
                    os.killpg(proc.pid, signal.SIGKILL)
                    out, _ = proc.communicate()
                killer.join()
                client_outcome(m, proc.returncode, out.decode("latin-1"))

        workers = [threading.Thread(target=send_all, args=(senders[i], smtp[i::2]))
                   for i in range(2)]
        workers.append(threading.Thread(target=run_client))
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        inj.lift()
        result["outlived"] = inj.outlived
        if kind == "kill-after-append":
            msgs += send_other_mail(tree, seed, index, rng)
        if kind == "disk-full" and f["when"]:
            filler.join()
        for path in ballast:
            os.remove(path)
        settle(tree, result, any(m.reply.startswith("exit -") for m in client))
        ledger = Ledger(msgs)
        ledger.read_mailboxes(tree)
        ledger.read_peer(peer.messages)
        ledger.read_leftovers(tree)
        result.update(ledger.verdict())
        result["details"] = ledger.details
        result["messages"] = sum(1 for m in msgs if m.outcome == "accepted")
        result["doubt"] = sum(1 for m in msgs if m.outcome == "doubt")
        result["fired"] = inj.fired(peer)
        result["sent"] = [(m.token, m.rcpts, m.outcome, m.reply) for m in msgs]
        result["copies"] = len(ledger.copies) + len(ledger.notices)
    finally:
        peer.stop()
        bad = any(result.get(k) for k in ("lost", "doubled", "partial", "ghost", "left"))
        tree.stop(keep=keep and bad)
    return result
