#!/usr/bin/env python3
"""Side-by-side benchmark on loopback: korvod against a private Postfix instance and against
Postfix's smtp-sink (the protocol ceiling), at 1 and 20 sessions, loaded by Postfix's
smtp-source (one connection per message, one mailbox) and by our own bench/smtp_load (20
mailboxes). Cases are interleaved over several rounds; for each it prints min/median/max of
messages accepted per second, seconds until every message is in its mailbox, CPU seconds of
the server's whole process tree per 1000 messages and its peak PSS, then the ratios
korvod/Postfix and korvod/sink. Then one queue run over spools of 1,000 and 10,000 entries
(korvod1 -qr against Postfix's flush of a held queue), in ms per entry, and the disk's fsync
rate with 1 and 20 writers, since both servers are bound by it at one session.

Postfix runs only where it is installed (as root, with its postfix user); smtp-source and
smtp-sink are unpacked from Debian's package when they are not installed. Every server
listens on 127.0.0.1 only and is stopped at the end of its case.

  bash bench/compare.sh [--messages N] [--rounds R] [--queue-sizes 1000,10000]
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


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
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

    def __init__(self, bin_dir, base, queue_all=False):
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
        keys = "PORT=%d\r\nLISTEN=127.0.0.1\r\nDIRECT=0\r\n" % self.port
        if queue_all:
            keys += "QUEUEMAIL=2\r\nTIMER=10000\r\n"
        with open(os.path.join(self.root, "win", "KORVO.INI"), "w", newline="") as f:
            f.write("[_GLOBAL]\r\nMAILDIR=%s\r\n[_SMTP]\r\n%s" % (mail, keys))
        with open(os.path.join(self.root, "win", "HOSTS"), "w") as f:
            f.write("127.0.0.1 localhost %s\n" % DOMAIN)
        with open(os.path.join(self.root, "win", "SERVICES"), "w") as f:
            f.write("smtp %d/tcp\n" % self.port)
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

    def __init__(self, base, hold=False):
        import pwd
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
        self.postfix("check")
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
    name = "sink"

    def __init__(self, tools, base):
        self.tools = tools
        self.port = free_port()
        self.mailboxes = None
        self.proc = None

    def start(self):
        privileges = ["-u", "nobody"] if os.geteuid() == 0 else []  # it refuses to run as root
        self.proc = subprocess.Popen(self.tools.command("smtp-sink") + privileges +
                                     ["-c", "127.0.0.1:%d" % self.port, "256"],
                                     env=self.tools.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        if not wait_until(lambda: listening(self.port), 20):
            raise RuntimeError("smtp-sink did not start")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()

    def cleanup(self):
        pass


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


def load_smtp_source(tools, port, sessions, messages):
    cmd = tools.command("smtp-source") + ["-s", str(sessions), "-l", "1024", "-m", str(messages),
                                          "-f", "load@client.test", "-t", "u00@" + DOMAIN,
                                          "127.0.0.1:%d" % port]
    subprocess.run(cmd, env=tools.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   check=False)
    return messages


def load_own(bin_dir, port, sessions, messages):
    per_session = max(1, messages // sessions)
    out = subprocess.run([os.path.join(bin_dir, "smtp_load"), "--port", str(port), "--sessions",
                          str(sessions), "--messages", str(per_session), "--size", "1024",
                          "--rcpt", ",".join(u + "@" + DOMAIN for u in USERS)],
                         capture_output=True, text=True, check=False).stdout
    fields = out.split()  # "<sessions> sessions: <accepted> ..." as bench.sh reads it
    return int(fields[3]) if len(fields) > 3 and fields[3].isdigit() else 0


def run_case(server, load, sessions, messages):
    """Returns (msg/s, seconds until all in mailboxes or None, cpu seconds, peak PSS KiB)."""
    server.start()
    sampler = PssSampler(server.proc.pid)
    sampler.start()
    cpu0 = children_cpu()
    t0 = time.monotonic()
    sent = load(server.port, sessions, messages)
    t1 = time.monotonic()
    load_cpu = children_cpu() - cpu0
    delivered_at = None
    if server.mailboxes:
        count = MailboxCounter(server.mailboxes)
        if wait_until(lambda: count() >= sent, 300, 0.05):
            delivered_at = time.monotonic() - t0
    sampler.done = True
    server.stop()
    reap_orphans()
    sampler.join()
    cpu = children_cpu() - cpu0 - load_cpu
    server.cleanup()
    return sent / (t1 - t0), delivered_at, cpu / sent * 1000, sampler.peak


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--messages", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--queue-sizes", default="1000,10000")
    parser.add_argument("--dir", default=os.environ.get("KORVO_BENCH_DIR", "/tmp"))
    args = parser.parse_args()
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

    servers = {"korvod": lambda: Korvod(bin_dir, args.dir), "sink": lambda: Sink(tools, args.dir)}
    if with_postfix:
        servers["postfix"] = lambda: Postfix(args.dir)
    loads = {
        "smtp-source": lambda port, s, m: load_smtp_source(tools, port, s, m),
        "smtp_load": lambda port, s, m: load_own(bin_dir, port, s, m),
    }
    results = {}
    print("fsync rate (1 KB write + fsync, per second): 1 writer %s, 20 writers %s" %
          (spread([fsync_rate(args.dir, 1)], "%.0f"), spread([fsync_rate(args.dir, 20)], "%.0f")))
    for round_no in range(args.rounds):
        for sessions in (1, 20):
            for load_name, load in loads.items():
                for server_name, make in servers.items():
                    key = (sessions, load_name, server_name)
                    r = run_case(make(), load, sessions, args.messages)
                    results.setdefault(key, []).append(r)
        print("round %d of %d done" % (round_no + 1, args.rounds), file=sys.stderr)

    print("\n%d messages of 1 KB per case, %d rounds; min/median/max" % (args.messages,
                                                                      args.rounds))
    print("%-3s %-11s %-8s %20s %20s %20s %20s" % ("ses", "load", "server", "accepted msg/s",
                                                   "all in mailboxes s", "cpu s per 1000",
                                                   "peak PSS MiB"))
    for (sessions, load_name, server_name), rs in sorted(results.items()):
        print("%-3d %-11s %-8s %20s %20s %20s %20s" % (
            sessions, load_name, server_name, spread([r[0] for r in rs], "%.0f"),
            spread([r[1] for r in rs], "%.2f"), spread([r[2] for r in rs], "%.3f"),
            spread([r[3] / 1024 for r in rs], "%.1f")))
    print("\nratios of medians (korvod / other): accepted msg/s, cpu per message")
    for sessions in (1, 20):
        for load_name in loads:
            k = results[(sessions, load_name, "korvod")]
            for other in ("postfix", "sink"):
                o = results.get((sessions, load_name, other))
                if not o:
                    continue
                rate = statistics.median(r[0] for r in k) / statistics.median(r[0] for r in o)
                line = "%2d sessions %-11s korvod/%-7s accepted %.2f" % (sessions, load_name,
                                                                          other, rate)
                if other == "postfix":
                    cpu = statistics.median(r[2] for r in k) / statistics.median(r[2] for r in o)
                    line += ", cpu per message %.2f" % cpu
                print(line)

    print("\nqueue run over a full spool (ms per entry, wall; korvod also cpu), after filling it"
          " with 20 sessions (msg/s while the entries pile up)")
    for entries in (int(n) for n in args.queue_sizes.split(",") if n):
        wall, cpu, delivered, filled = queue_run_korvod(bin_dir, args.dir, entries)
        line = "%6d entries: korvod1 -qr %.3f ms (cpu %.3f ms), %d delivered, filled at %.0f/s" % (
            entries, wall, cpu, delivered, filled)
        if with_postfix:
            pwall, _, pdelivered, pfilled = queue_run_postfix(tools, args.dir, entries)
            line += "; postfix flush %.3f ms, %d delivered, filled at %.0f/s; ratio %.2f" % (
                pwall, pdelivered, pfilled, wall / pwall)
        print(line)


if __name__ == "__main__":
    main()
