#!/usr/bin/env python3
"""Side-by-side benchmark on loopback: korvod against a private Postfix instance and against
Postfix's smtp-sink (the protocol ceiling). Postfix runs twice: with in_flow_delay = 0 (the
main comparison: its default of 1 s slows its clients on purpose when arrivals outrun
deliveries) and with its defaults (shown beside). Its start-up checks run before the
measurement and are skipped by the start itself, so they are not in its CPU time.

The cases, interleaved over several rounds (the machine may be shared: every figure is
min/median/max over the rounds):
  - 1 KB messages at 1 and 20 sessions, loaded by Postfix's smtp-source (one mailbox) and by
    our own bench/smtp_load (20 mailboxes): messages accepted per second, seconds until every
    message is in its mailbox, CPU seconds of the server's whole process tree per 1000
    messages, peak PSS;
  - outbound: 1 KB messages for another host relayed to smtp-sink, at 1 and 20 sessions in:
    messages per second leaving (until the sink has them all);
  - 1 MB messages at 1 and 10 sessions: MB accepted per second;
  - the greeting of an extra client while 100 sessions send: p50 / p99 in ms;
then one queue run over spools of several sizes (korvod1 -qr against Postfix's flush of a
held queue), in ms per entry, and the disk's fsync rate with 1 and 20 writers. The last
table names every target with its ratio and met / not met.

With --before BIN_DIR a second korvod (an older build) runs in every case beside the first,
interleaved with it, so one run shows before and after on the same machine. With --dkim a
korvod that signs what it sends (DKIMKEY, an RSA-2048 key) runs in the outbound cases beside
the one that does not.

Postfix runs only where it is installed (as root, with its postfix user); smtp-source and
smtp-sink are unpacked from Debian's package when they are not installed. Every server
listens on loopback only and is stopped at the end of its case.

  bash bench/compare.sh [--messages N] [--rounds R] [--queue-sizes 100,1000,10000]
                        [--before BIN_DIR] [--dkim] [--skip CASE,...]
"""

import argparse
import glob
import os
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from waits import free_port, wait_until  # noqa: E402
USERS = ["u%02d" % i for i in range(20)]
DOMAIN = "bench.test"
REMOTE = "remote.test"  # the other host of the outbound case, where smtp-sink listens
SINK_ADDRESS = "127.0.0.2"


def listening(port, address="127.0.0.1"):
    try:
        with socket.create_connection((address, port), timeout=1) as s:
            s.settimeout(2)
            return s.recv(100).startswith(b"220")
    except OSError:
        return False


def become_subreaper():
    """Programs that outlive their parent (agents still finishing when korvod has ended) are
    handed to this process instead of init, so their CPU time is counted too."""
    import ctypes
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def reap_orphans(deadline=60):
    """Waits for every descendant handed to us, so that its CPU time is in the count."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            time.sleep(0.02)


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


class MailboxCounter:
    """Counts the messages in mailboxes as they grow, reading only what is new since the last
    look (whole lines), so waiting for 100,000 messages does not read the mailboxes whole
    every 50 ms and slow the server that writes them."""

    def __init__(self, paths):
        self.seen = {path: [0, b"", 0] for path in paths}  # offset, partial line, count

    def __call__(self):
        total = 0
        for path, state in self.seen.items():
            try:
                with open(path, "rb") as f:
                    f.seek(state[0])
                    data = f.read()
            except OSError:
                data = b""
            state[0] += len(data)
            lines = (state[1] + data).split(b"\n")
            state[1] = lines.pop()
            state[2] += sum(1 for line in lines if line.startswith(b"From "))
            total += state[2]
        return total


class PssSampler(threading.Thread):
    """Peak of the summed PSS of a process and all its descendants, sampled every 50 ms."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak, self.done = pid, 0, False

    def tree(self):
        parents = {}
        for stat in glob.glob("/proc/[0-9]*/stat"):
            try:
                with open(stat) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                parents[int(stat.split("/")[2])] = int(fields[1])
            except (OSError, IndexError, ValueError):
                pass
        members, grew = {self.pid}, True
        while grew:
            grew = False
            for pid, ppid in parents.items():
                if ppid in members and pid not in members:
                    members.add(pid)
                    grew = True
        return members

    def run(self):
        while not self.done:
            total = 0
            for pid in self.tree():
                try:
                    with open("/proc/%d/smaps_rollup" % pid) as f:
                        for line in f:
                            if line.startswith("Pss:"):
                                total += int(line.split()[1])
                                break
                except OSError:
                    pass
            self.peak = max(self.peak, total)
            time.sleep(0.05)


# ---------------------------------------------------------------------------- the servers


class Korvod:
    name = "korvod"

    def __init__(self, bin_dir, base, queue_all=False, relay_port=None, name="korvod",
                 dkim_key=None):
        self.name = name
        self.bin_dir = bin_dir
        self.root = tempfile.mkdtemp(prefix="korvo-cmp-", dir=base)
        self.port = free_port()
        mail = os.path.join(self.root, "mail")
        for d in ("win", "run", "mail/SPOOL", "mail/CFG"):
            os.makedirs(os.path.join(self.root, d))
        os.chmod(os.path.join(self.root, "run"), 0o700)
        for u in USERS:
            os.makedirs(os.path.join(mail, "users", u))
        with open(os.path.join(mail, "CFG", "USERS.SYS"), "w", newline="") as f:
            f.write("".join(u + "\r\n" for u in USERS))
        # Relaying: the other host is reached directly, at the sink's address and port.
        keys = "PORT=%d\r\nLISTEN=127.0.0.1\r\nDIRECT=%d\r\n" % (self.port, 1 if relay_port else 0)
        if queue_all:
            keys += "QUEUEMAIL=2\r\nTIMER=10000\r\n"
        if dkim_key:
            # smtp-source's messages are From its sender, load@client.test.
            keys += "DKIMKEY=%s\r\nDKIMSELECTOR=bench\r\nDKIMDOMAIN=client.test\r\n" % dkim_key
        with open(os.path.join(self.root, "win", "KORVO.INI"), "w", newline="") as f:
            f.write("[_GLOBAL]\r\nMAILDIR=%s\r\n[_SMTP]\r\n%s" % (mail, keys))
        with open(os.path.join(self.root, "win", "HOSTS"), "w") as f:
            f.write("127.0.0.1 localhost %s\n%s %s\n" % (DOMAIN, SINK_ADDRESS, REMOTE))
        with open(os.path.join(self.root, "win", "SERVICES"), "w") as f:
            f.write("smtp %d/tcp\n" % (relay_port or self.port))
        self.env = dict(os.environ, KORVO_WINDIR=os.path.join(self.root, "win"),
                        KORVO_RUNTIME_DIR=os.path.join(self.root, "run"), KORVO_RESOLVER="hosts",
                        KORVO_UI="headless", KORVO_HOSTNAME=DOMAIN)
        self.env.pop("DISPLAY", None)
        self.mailboxes = [os.path.join(mail, "users", u, "main.mbx") for u in USERS]
        self.proc = None

    def start(self):
        out = open(os.path.join(self.root, "korvod.out"), "wb")
        self.proc = subprocess.Popen([os.path.join(self.bin_dir, "korvod")], cwd=self.root,
                                     env=self.env, stdout=out, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)
        out.close()
        if not wait_until(lambda: listening(self.port), 20):
            raise RuntimeError("korvod did not start")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait()

    def queue_run(self):
        """One korvod1 -qr over what the spool holds (korvod stopped)."""
        subprocess.run([os.path.join(self.bin_dir, "korvod1"), "-qr"], cwd=self.root, env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Postfix:
    """A private instance: its own configuration, queue and mailbox directories, loopback port,
    no DNS, no client name lookups, fsync as shipped, delivery into mbox files."""

    name = "postfix"
    SERVICES = """pickup unix n - n 60 1 pickup
cleanup unix n - n - 0 cleanup
qmgr unix n - n 300 1 qmgr
rewrite unix - - n - - trivial-rewrite
bounce unix - - n - 0 bounce
defer unix - - n - 0 bounce
trace unix - - n - 0 bounce
verify unix - - n - 1 verify
flush unix n - n 1000 0 flush
proxymap unix - - n - - proxymap
showq unix n - n - - showq
error unix - - n - - error
retry unix - - n - - error
discard unix - - n - - discard
virtual unix - n n - - virtual
anvil unix - - n - 1 anvil
scache unix - - n - 1 scache
postlog unix-dgram n - n - 1 postlogd
smtp unix - - n - - smtp
relay unix - - n - - smtp
"""

    @staticmethod
    def available():
        if os.geteuid() != 0 or not shutil.which("postfix", path="/usr/sbin:/usr/bin"):
            return False
        try:
            import pwd
            import grp
            pwd.getpwnam("postfix")
            grp.getgrnam("postdrop")
            return True
        except KeyError:
            return False

    def __init__(self, base, hold=False, flow_delay=False, relay_port=None):
        import pwd
        self.name = "postfix-default" if flow_delay else "postfix"
        self.root = tempfile.mkdtemp(prefix="postfix-cmp-", dir=base)
        os.chmod(self.root, 0o755)
        self.port = free_port()
        self.conf = os.path.join(self.root, "conf")
        mail = os.path.join(self.root, "mail")
        data = os.path.join(self.root, "data")
        for d in (self.conf, os.path.join(self.root, "queue"), mail, data):
            os.makedirs(d)
        owner = pwd.getpwnam("postfix")
        for d in (mail, data):
            os.chown(d, owner.pw_uid, owner.pw_gid)
        maps = ",".join("%s@%s=%s" % (u, DOMAIN, u) for u in USERS)
        main = [
            "compatibility_level = 3.6", "queue_directory = %s/queue" % self.root,
            "data_directory = %s" % data, "meta_directory = /etc/postfix",
            "mail_owner = postfix", "myhostname = %s" % DOMAIN, "mydestination =",
            "inet_interfaces = 127.0.0.1", "inet_protocols = ipv4", "mynetworks = 127.0.0.0/8",
            "smtpd_peername_lookup = no", "smtp_dns_support_level = disabled",
            "virtual_mailbox_domains = %s" % DOMAIN, "virtual_mailbox_base = %s" % mail,
            "virtual_mailbox_maps = inline:{%s}" % maps,
            "virtual_uid_maps = static:%d" % owner.pw_uid,
            "virtual_gid_maps = static:%d" % owner.pw_gid,
            "virtual_mailbox_lock = fcntl", "virtual_mailbox_limit = 0",
            "maillog_file = %s/maillog" % self.root,
            "maillog_file_prefixes = %s" % self.root, "default_process_limit = 100",
        ]
        if not flow_delay:
            main.append("in_flow_delay = 0")
        if relay_port:
            main.append("relayhost = [%s]:%d" % (SINK_ADDRESS, relay_port))
        if hold:
            main.append("defer_transports = virtual")
        with open(os.path.join(self.conf, "main.cf"), "w") as f:
            f.write("\n".join(main) + "\n")
        with open(os.path.join(self.conf, "master.cf"), "w") as f:
            f.write("127.0.0.1:%d inet n - n - - smtpd\n" % self.port + self.SERVICES)
        self.mailboxes = [os.path.join(mail, u) for u in USERS]
        self.proc = None

    def postfix(self, *args):
        subprocess.run(["postfix", "-c", self.conf] + list(args), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=False)

    def start(self):
        # The checks run here, outside the measured process tree; the start itself skips them.
        self.postfix("check")
        open(os.path.join(self.root, "queue", "quick-start"), "w").close()
        self.proc = subprocess.Popen(["postfix", "-c", self.conf, "start-fg"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     stdin=subprocess.DEVNULL)
        if not wait_until(lambda: listening(self.port), 30):
            raise RuntimeError("postfix did not start")

    def stop(self):
        self.postfix("stop")
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def flush(self):
        """Releases the held queue: deliveries may go on now, all at once."""
        subprocess.run(["postconf", "-c", self.conf, "-e", "defer_transports ="], check=False)
        self.postfix("reload")
        subprocess.run(["postqueue", "-c", self.conf, "-f"], check=False)

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Sink:
    """smtp-sink on its own loopback address; it counts the messages it took (its -c counter,
    read from its output)."""

    name = "sink"

    def __init__(self, tools, base, address="127.0.0.1"):
        self.tools = tools
        self.address = address
        self.port = free_port()
        self.mailboxes = None
        self.proc = None
        self.out = tempfile.NamedTemporaryFile(prefix="sink-", dir=base)

    def start(self):
        privileges = ["-u", "nobody"] if os.geteuid() == 0 else []  # it refuses to run as root
        self.proc = subprocess.Popen(self.tools.command("smtp-sink") + privileges +
                                     ["-c", "%s:%d" % (self.address, self.port), "256"],
                                     env=self.tools.env, stdout=self.out,
                                     stderr=subprocess.DEVNULL)
        if not wait_until(lambda: listening(self.port, self.address), 20):
            raise RuntimeError("smtp-sink did not start")

    def received(self):
        with open(self.out.name, "rb") as f:
            f.seek(max(0, os.path.getsize(self.out.name) - 200))
            tail = f.read().decode("ascii", "replace")
        counts = [int(x.split()[0]) for x in tail.split("mesg=")[1:] if x.split()[0].isdigit()]
        return counts[-1] if counts else 0

    def stop(self):
        """Ends the sink; its own CPU time (which the case does not count) is kept in cpu."""
        self.cpu = 0.0
        try:
            with open("/proc/%d/stat" % self.proc.pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            self.cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        except (OSError, IndexError, ValueError):
            pass
        self.proc.terminate()
        self.proc.wait()

    def cleanup(self):
        self.out.close()


class PostfixTools:
    """smtp-source and smtp-sink: installed, or unpacked from Debian's postfix package."""

    def __init__(self, base):
        self.env = dict(os.environ)
        self.dir = "/usr/sbin"
        if not os.path.exists("/usr/sbin/smtp-source"):
            unpack = tempfile.mkdtemp(prefix="postfix-tools-", dir=base)
            subprocess.run(["apt-get", "download", "postfix"], cwd=unpack, check=True,
                           stdout=subprocess.DEVNULL)
            deb = glob.glob(os.path.join(unpack, "postfix_*.deb"))[0]
            subprocess.run(["dpkg-deb", "-x", deb, unpack], check=True)
            self.dir = os.path.join(unpack, "usr", "sbin")
            self.env["LD_LIBRARY_PATH"] = os.path.join(unpack, "usr", "lib", "postfix")

    def command(self, tool):
        return [os.path.join(self.dir, tool)]


# ---------------------------------------------------------------------------- the loads


def load_smtp_source(tools, port, sessions, messages, size=1024, domain=DOMAIN):
    cmd = tools.command("smtp-source") + ["-s", str(sessions), "-l", str(size), "-m",
                                          str(messages), "-f", "load@client.test", "-t",
                                          "u00@" + domain, "127.0.0.1:%d" % port]
    subprocess.run(cmd, env=tools.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=False)
    return messages


def load_own(bin_dir, port, sessions, messages, size=1024, domain=DOMAIN):
    per_session = max(1, messages // sessions)
    out = subprocess.run([os.path.join(bin_dir, "smtp_load"), "--port", str(port), "--sessions",
                          str(sessions), "--messages", str(per_session), "--size", str(size),
                          "--rcpt", ",".join(u + "@" + domain for u in USERS)],
                         capture_output=True, text=True, check=False).stdout
    fields = out.split()  # "<sessions> sessions: <accepted> ..." as bench.sh reads it
    return int(fields[3]) if len(fields) > 3 and fields[3].isdigit() else 0


class GreetingProbe(threading.Thread):
    """An extra client beside the load: connects every 20 ms and notes the milliseconds until
    the first reply line (a greeting or a refusal alike)."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port, self.times, self.done = port, [], False

    def run(self):
        while not self.done:
            t0 = time.monotonic()
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=10) as c:
                    c.settimeout(10)
                    if c.recv(1):
                        self.times.append((time.monotonic() - t0) * 1000)
                    c.sendall(b"QUIT\r\n")
            except OSError:
                pass
            time.sleep(0.02)


def wait_progress(count, target, interval, stall=30):
    """Waits until count() reaches target; gives up when it has not grown for stall seconds."""
    last, since = -1, time.monotonic()
    while True:
        now = count()
        if now >= target:
            return True
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since > stall:
            return False
        time.sleep(interval)


def percentile(values, p):
    values = sorted(values)
    if not values:
        return None
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def run_case(server, load, sessions, messages, sink=None, probe=False):
    """One server under one load. Returns a dict: accepted msg/s, seconds until every message
    is in its mailbox (or at the sink) or None, cpu seconds per 1000 messages, peak PSS KiB,
    greeting p50/p99 ms (with probe)."""
    try:
        if sink:
            sink.start()
        server.start()
    except RuntimeError:
        # A port taken between its choice and the bind (a shared machine): the caller tries
        # again with new ones.
        for part in (server, sink):
            if part and part.proc and part.proc.poll() is None:
                part.stop()
            if part:
                part.cleanup()
        raise
    sampler = PssSampler(server.proc.pid)
    sampler.start()
    prober = GreetingProbe(server.port) if probe else None
    if prober:
        prober.start()
    cpu0 = children_cpu()
    t0 = time.monotonic()
    sent = load(server.port, sessions, messages)
    t1 = time.monotonic()
    if prober:
        prober.done = True
        prober.join()
    load_cpu = children_cpu() - cpu0
    delivered_at = None
    if sink:
        if wait_progress(sink.received, sent, 0.01):
            delivered_at = time.monotonic() - t0
    elif server.mailboxes and probe is False:
        if wait_progress(MailboxCounter(server.mailboxes), sent, 0.05):
            delivered_at = time.monotonic() - t0
    sampler.done = True
    server.stop()
    if sink:
        sink.stop()
    reap_orphans()
    sampler.join()
    cpu = children_cpu() - cpu0 - load_cpu - (sink.cpu if sink else 0)
    server.cleanup()
    if sink:
        sink.cleanup()
    sent = max(sent, 1)
    return {"rate": sent / (t1 - t0), "done": delivered_at, "cpu": cpu / sent * 1000,
            "pss": sampler.peak,
            "p50": percentile(prober.times, 50) if prober else None,
            "p99": percentile(prober.times, 99) if prober else None}


def queue_run_korvod(bin_dir, base, entries):
    server = Korvod(bin_dir, base, queue_all=True)
    try:
        server.start()
        t0 = time.monotonic()
        load_own(bin_dir, server.port, 20, entries)
        filled = entries / (time.monotonic() - t0)
        server.stop()
        cpu0 = children_cpu()
        t0 = time.monotonic()
        server.queue_run()
        elapsed = time.monotonic() - t0
        cpu = children_cpu() - cpu0
        delivered = MailboxCounter(server.mailboxes)()
        return elapsed * 1000 / entries, cpu * 1000 / entries, delivered, filled
    finally:
        server.cleanup()


def queue_run_postfix(tools, base, entries):
    server = Postfix(base, hold=True)
    try:
        server.start()
        t0 = time.monotonic()
        load_smtp_source(tools, server.port, 20, entries)
        filled = entries / (time.monotonic() - t0)
        t0 = time.monotonic()
        server.flush()
        count = MailboxCounter(server.mailboxes)
        wait_until(lambda: count() >= entries, 900, 0.05)
        elapsed = time.monotonic() - t0
        delivered = MailboxCounter(server.mailboxes)()
        server.stop()
        return elapsed * 1000 / entries, None, delivered, filled
    finally:
        server.cleanup()


def fsync_rate(base, writers, seconds=2.0):
    directory = tempfile.mkdtemp(prefix="fsync-probe-", dir=base)
    counts = [0] * writers
    end = time.monotonic() + seconds

    def writer(i):
        fd = os.open(os.path.join(directory, "f%d" % i), os.O_WRONLY | os.O_CREAT, 0o600)
        block = b"x" * 1024
        while time.monotonic() < end:
            os.write(fd, block)
            os.fsync(fd)
            counts[i] += 1
        os.close(fd)

    threads = [threading.Thread(target=writer, args=(i,)) for i in range(writers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    shutil.rmtree(directory, ignore_errors=True)
    return sum(counts) / seconds


def spread(values, fmt="%.1f"):
    values = [v for v in values if v is not None]
    if not values:
        return "-"
    return "/".join(fmt % v for v in (min(values), statistics.median(values), max(values)))


MIB = 1024 * 1024

# The cases: name, sessions, load, message size, what counts (accepted per second, every
# message delivered, the greeting probe), the servers beside korvod.
CASES = [
    ("1k", 1, "smtp-source", 1024, "accept", ("postfix", "postfix-default", "sink")),
    ("1k", 1, "smtp_load", 1024, "accept", ("postfix", "postfix-default", "sink")),
    ("1k", 20, "smtp-source", 1024, "accept", ("postfix", "postfix-default", "sink")),
    ("1k", 20, "smtp_load", 1024, "accept", ("postfix", "postfix-default", "sink")),
    ("out", 1, "smtp-source", 1024, "relay", ("postfix", "postfix-default")),
    ("out", 20, "smtp-source", 1024, "relay", ("postfix", "postfix-default")),
    ("1m", 1, "smtp-source", MIB, "accept", ("postfix", "postfix-default", "sink")),
    ("1m", 10, "smtp-source", MIB, "accept", ("postfix", "postfix-default", "sink")),
    ("greet", 100, "smtp-source", 1024, "probe", ("postfix", "postfix-default")),
]


def case_messages(messages, size):
    """1 MB messages: a twentieth as many (at least 20), so each case moves ~100 MB."""
    return messages if size < MIB else max(20, messages // 20)


def ratio_spread(results, key, metric, mine, other, invert=False):
    """min/median/max over the rounds of mine's figure over other's, each round with its own
    pair; None where a figure is missing."""
    ratios = []
    for a, b in zip(results.get(key + (mine,), []), results.get(key + (other,), [])):
        x, y = metric(a), metric(b)
        if x is None or y is None or y == 0 or x == 0:
            continue
        ratios.append(y / x if invert else x / y)
    if not ratios:
        return None
    return min(ratios), statistics.median(ratios), max(ratios)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--messages", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--queue-sizes", default="100,1000,10000")
    parser.add_argument("--dir", default=os.environ.get("KORVO_BENCH_DIR", "/tmp"))
    parser.add_argument("--before", help="the bin directory of an older korvod build")
    parser.add_argument("--skip", default="", help="cases left out: 1k,out,1m,greet,queue")
    parser.add_argument("--dkim", action="store_true",
                        help="the outbound cases also with a korvod that signs (DKIMKEY)")
    args = parser.parse_args()
    skip = set(x for x in args.skip.split(",") if x)
    become_subreaper()

    bin_dir = os.environ.get("KORVO_BENCH_BIN")
    if not bin_dir:
        build = os.path.join(ROOT, "build-bench")
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja"], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "--target", "korvod", "korvod1", "smtp_load"],
                       check=True, stdout=subprocess.DEVNULL)
        bin_dir = os.path.join(build, "bin")
    tools = PostfixTools(args.dir)
    with_postfix = Postfix.available()
    if not with_postfix:
        print("Postfix is not installed (or not as root): korvod and smtp-sink only")

    mine = ["korvod"] + (["korvod-before"] if args.before else [])
    bins = {"korvod": bin_dir, "korvod-before": args.before, "korvod-dkim": bin_dir}
    dkim_key = None
    if args.dkim:
        dkim_key = os.path.join(tempfile.mkdtemp(prefix="korvo-cmp-key-", dir=args.dir), "k.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                        "rsa_keygen_bits:2048", "-out", dkim_key], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def make(server, kind, relay_port):
        if server in bins:
            return Korvod(bins[server], args.dir, relay_port=relay_port, name=server,
                          dkim_key=dkim_key if server == "korvod-dkim" else None)
        if server == "sink":
            return Sink(tools, args.dir)
        return Postfix(args.dir, flow_delay=server == "postfix-default", relay_port=relay_port)

    def load_for(name, size, domain):
        if name == "smtp-source":
            return lambda port, s, m: load_smtp_source(tools, port, s, m, size, domain)
        return lambda port, s, m: load_own(bin_dir, port, s, m, size, domain)

    cases = [c for c in CASES if c[0] not in skip]
    results = {}
    print("fsync rate (1 KB write + fsync, per second): 1 writer %s, 20 writers %s" %
          (spread([fsync_rate(args.dir, 1)], "%.0f"), spread([fsync_rate(args.dir, 20)], "%.0f")))
    for round_no in range(args.rounds):
        for name, sessions, load_name, size, kind, others in cases:
            signing = ["korvod-dkim"] if dkim_key and kind == "relay" else []
            servers = mine + signing + [o for o in others if with_postfix or o == "sink"]
            for server in servers:
                sink = Sink(tools, args.dir, SINK_ADDRESS) if kind == "relay" else None
                relay_port = sink.port if sink else None
                domain = REMOTE if kind == "relay" else DOMAIN
                for attempt in range(3):
                    try:
                        run = run_case(make(server, kind, relay_port),
                                       load_for(load_name, size, domain), sessions,
                                       case_messages(args.messages, size), sink=sink,
                                       probe=kind == "probe")
                        break
                    except RuntimeError as e:
                        print("%s: %s, again" % (server, e), file=sys.stderr)
                        sink = Sink(tools, args.dir, SINK_ADDRESS) if kind == "relay" else None
                        relay_port = sink.port if sink else None
                else:
                    raise RuntimeError("%s did not start three times" % server)
                if kind == "probe" or server == "sink":
                    run["done"] = None
                results.setdefault((name, sessions, load_name, server), []).append(run)
        print("round %d of %d done" % (round_no + 1, args.rounds), file=sys.stderr)

    print("\n%d rounds, interleaved; every figure min/median/max over the rounds (a shared "
          "machine: read the spread)" % args.rounds)
    print("%-5s %-3s %-11s %-15s %20s %18s %18s %16s %14s" % (
        "case", "ses", "load", "server", "accepted msg/s", "all delivered s", "cpu s/1000",
        "peak PSS MiB", "greet p50/p99"))
    for (name, sessions, load_name, server), rs in results.items():
        greet = "-" if rs[0]["p50"] is None else "%s / %s" % (
            spread([r["p50"] for r in rs], "%.1f"), spread([r["p99"] for r in rs], "%.1f"))
        print("%-5s %-3d %-11s %-15s %20s %18s %18s %16s %14s" % (
            name, sessions, load_name, server, spread([r["rate"] for r in rs], "%.0f"),
            spread([r["done"] for r in rs], "%.2f"), spread([r["cpu"] for r in rs], "%.3f"),
            spread([r["pss"] / 1024 for r in rs], "%.1f"), greet))

    # The targets: (what, case key, metric, bound, smaller is better).
    def leaving(sent):
        return lambda r: (sent / r["done"]) if r["done"] else None

    sent_1k = case_messages(args.messages, 1024)
    targets = []
    for sessions in (1, 20):
        targets.append(("outbound msg/s leaving, %d session(s) in" % sessions,
                        ("out", sessions, "smtp-source"), leaving(sent_1k), 1.2, False))
    for load_name in ("smtp-source", "smtp_load"):
        targets.append(("accepted 1 KB, 20 sessions, %s" % load_name,
                        ("1k", 20, load_name), lambda r: r["rate"], 1.2, False))
        targets.append(("all in mailboxes (time), 20 sessions, %s" % load_name,
                        ("1k", 20, load_name), lambda r: r["done"], 0.5, True))
    for sessions in (1, 10):
        targets.append(("accepted MB/s, 1 MB messages, %d session(s)" % sessions,
                        ("1m", sessions, "smtp-source"), lambda r: r["rate"], 1.0, False))
    for name, sessions, load_name, size, kind, others in cases:
        targets.append(("cpu per message, %s %d %s" % (name, sessions, load_name),
                        (name, sessions, load_name), lambda r: r["cpu"], 0.6, True))
    for name, sessions, load_name, size, kind, others in cases:
        targets.append(("peak PSS, %s %d %s" % (name, sessions, load_name),
                        (name, sessions, load_name), lambda r: r["pss"], 0.1, True))
    targets.append(("greeting p99 of an extra client, 100 sessions", ("greet", 100, "smtp-source"),
                    lambda r: r["p99"], 1.0, True))

    if with_postfix:
        print("\ntargets: korvod / Postfix (in_flow_delay = 0), min/median/max of the rounds' "
              "ratios; met on the median. Postfix defaults beside.")
        print("%-52s %6s  %-16s %-9s %-16s" % ("target", "bound", "ratio", "", "vs defaults"))
        for what, key, metric, bound, smaller in targets:
            if key[0] in skip:
                continue
            for me in mine:
                r = ratio_spread(results, key, metric, me, "postfix")
                d = ratio_spread(results, key, metric, me, "postfix-default")
                if r is None:
                    verdict = "no figure"
                else:
                    ok = r[1] <= bound if smaller else r[1] >= bound
                    verdict = "met" if ok else "NOT MET"
                label = what + ("" if me == "korvod" else " [before]")
                print("%-52s %s%5.2f  %-16s %-9s %-16s" % (
                    label, "<=" if smaller else ">=", bound,
                    "-" if r is None else "/".join("%.2f" % x for x in r), verdict,
                    "-" if d is None else "/".join("%.2f" % x for x in d)))

    if "queue" in skip:
        return
    print("\nqueue run over a full spool (ms per entry, wall; korvod also cpu), after filling it"
          " with 20 sessions (msg/s while the entries pile up)")
    per_entry = []
    for entries in (int(n) for n in args.queue_sizes.split(",") if n):
        wall, cpu, delivered, filled = queue_run_korvod(bin_dir, args.dir, entries)
        per_entry.append(wall)
        line = "%6d entries: korvod1 -qr %.3f ms (cpu %.3f ms), %d delivered, filled at %.0f/s" % (
            entries, wall, cpu, delivered, filled)
        if with_postfix:
            pwall, _, pdelivered, pfilled = queue_run_postfix(tools, args.dir, entries)
            line += "; postfix flush %.3f ms, %d delivered, filled at %.0f/s; ratio %.2f" % (
                pwall, pdelivered, pfilled, wall / pwall)
        print(line)
    if len(per_entry) > 1:
        flat = per_entry[-1] / per_entry[0]
        print("queue run per entry, largest spool / smallest: %.2f (target <= 1.50: %s)" % (
            flat, "met" if flat <= 1.5 else "NOT MET"))


if __name__ == "__main__":
    main()
