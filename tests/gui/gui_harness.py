"""Harness of the GUI tests: a temporary mail tree, a program started on it under the
virtual display, and its control channel (KORVO_GUI_CONTROL) to drive the real widgets.

Every wait has a deadline; every started program is stopped by close(). Only loopback
addresses and a port the OS hands out are used; no name server is asked (KORVO_RESOLVER=hosts).
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

BIN_DIR = os.environ.get("KORVO_BIN_DIR", "")
SKIP = 77  # ctest's SKIP_RETURN_CODE for these tests
SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan_third_party.supp")


def program_env(tree, extra=None):
    """The environment of a program started on the tree, under the display of the test."""
    env = dict(os.environ)
    env.update({
        "KORVO_WINDIR": tree.windir,
        "KORVO_RUNTIME_DIR": tree.runtime,
        "XDG_RUNTIME_DIR": tree.runtime,
        "KORVO_RESOLVER": "hosts",
        # A sanitizer build checks our leaks, not those of the desktop libraries.
        "LSAN_OPTIONS": ":".join(filter(None, [os.environ.get("LSAN_OPTIONS"),
                                               "suppressions=" + SUPPRESSIONS])),
    })
    env.pop("KORVO_UI", None)
    env.update(extra or {})
    return env


def skip_without_display():
    """Ends the test as skipped when there is no display or no built program."""
    if not os.environ.get("DISPLAY") or not os.path.isdir(BIN_DIR):
        print("skipped: no display (run under xvfb-run) or no KORVO_BIN_DIR")
        raise SystemExit(SKIP)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(predicate, deadline=10.0, what="condition"):
    end = time.monotonic() + deadline
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def crlf(text):
    return text.replace("\n", "\r\n")


class Tree:
    """A mail tree: KORVO_WINDIR with KORVO.INI, HOSTS and SERVICES; MAILDIR with its folders."""

    def __init__(self, users=("alice", "bob")):
        self.root = tempfile.mkdtemp(prefix="korvo-gui-")
        self.windir = os.path.join(self.root, "win")
        self.mail = os.path.join(self.root, "mail")
        self.spool = os.path.join(self.mail, "SPOOL")
        self.runtime = os.path.join(self.root, "run")
        for d in (self.windir, self.runtime, self.spool, os.path.join(self.mail, "CFG")):
            os.makedirs(d, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        for u in users:
            os.makedirs(os.path.join(self.mail, "users", u), exist_ok=True)
        self.port = free_port()
        self.write("win/KORVO.INI", crlf("[_GLOBAL]\nMAILDIR=%s\n[_SMTP]\nPORT=%d\nLISTEN=127.0.0.1\n"
                                         % (self.mail, self.port)))
        self.write("mail/CFG/USERS.SYS", crlf("".join(u + "\n" for u in users)))
        self.write("win/HOSTS", "127.0.0.1 localhost\n")
        self.write("win/SERVICES", "smtp %d/tcp mail\n" % self.port)

    def path(self, relative):
        return os.path.join(self.root, relative)

    def write(self, relative, text):
        with open(self.path(relative), "w", newline="") as f:
            f.write(text)

    def read(self, relative):
        with open(self.path(relative), newline="") as f:
            return f.read()

    def ini_value(self, section, key):
        """The value of a key in KORVO.INI, or None (section and key without case)."""
        current = None
        for line in self.read("win/KORVO.INI").splitlines():
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                current = line[1:-1].lower()
            elif current == section.lower() and "=" in line:
                k, v = line.split("=", 1)
                if k.strip().lower() == key.lower():
                    return v
        return None

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Program:
    """A program started on the tree with its control channel."""

    def __init__(self, tree, name, args=(), extra_env=None):
        self.tree = tree
        self.control = os.path.join(tree.runtime, name + ".ctl")
        env = program_env(tree, dict(extra_env or {}, KORVO_GUI_CONTROL=self.control))
        self.out = open(os.path.join(tree.root, name + ".out"), "w")
        self.proc = subprocess.Popen([os.path.join(BIN_DIR, name)] + list(args), env=env,
                                     cwd=tree.root, stdout=self.out, stderr=subprocess.STDOUT)
        self.sock = None
        wait_until(self._connect, 15.0, "the control channel of " + name)
        self.reader = self.sock.makefile("r")

    def _connect(self):
        if self.proc.poll() is not None:
            raise AssertionError("program ended early with %s" % self.proc.returncode)
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(self.control)
        except OSError:
            s.close()
            return False
        self.sock = s
        return True

    def command(self, line):
        self.sock.sendall((line + "\n").encode())
        reply = self.reader.readline().rstrip("\n")
        if reply.startswith("err"):
            raise AssertionError("%s -> %s" % (line, reply))
        return reply

    def query(self, line):
        return json.loads(self.command(line))

    def main_window(self):
        windows = self.query("windows")
        return windows[0] if windows else None

    def dialog(self):
        return self.query("dialog")["dialog"]

    def wait_dialog(self, name, deadline=10.0):
        return wait_until(lambda: (lambda d: d if d and d["template"] == name else None)(
            self.dialog()), deadline, "dialog " + name)

    def wait_no_dialog(self, deadline=10.0):
        wait_until(lambda: self.dialog() is None, deadline, "the dialog to close")

    def close(self, deadline=10.0):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(deadline)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.sock:
            self.sock.close()
        self.out.close()


def screenshot(path):
    """The whole virtual screen as a PNG (ImageMagick's import); False when it fails."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    return subprocess.run(["import", "-window", "root", path], capture_output=True).returncode == 0


# The desktop tests: a real window manager on the virtual display, real input events
# (xdotool, through the X server's test extension) and what the screen shows.

TWMRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "twmrc")


def skip_without_desktop():
    """Ends the test as skipped without a display, twm, xdotool, xprop or ImageMagick."""
    skip_without_display()
    missing = [t for t in ("twm", "xdotool", "xprop", "import") if not shutil.which(t)]
    if missing:
        print("skipped: not installed: " + " ".join(missing))
        raise SystemExit(SKIP)


def xdo(*args):
    """Runs xdotool; its output, stripped."""
    return subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True,
                          text=True, check=False).stdout.strip()


class WindowManager:
    """A window manager on the display of the test, started before the programs and stopped
    after: twm (focus follows the pointer, WM_HINTS) or openbox (EWMH, click to focus)."""

    def __init__(self, kind="twm"):
        self.kind = kind
        self.env = dict(os.environ, LANG="C", LC_ALL="C")
        # openbox takes the screen over from a manager a test before may not have left yet.
        self.command = (["twm", "-f", TWMRC] if kind == "twm"
                        else ["openbox", "--sm-disable", "--replace"])
        self.starts = 0
        self._start()
        if kind != "twm":
            wait_until(self._announced, 30, kind + " running")

    def _start(self):
        self.starts += 1
        self.errors = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(self.command, env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=self.errors)

    def _announced(self):
        """An EWMH manager names itself on a window of its own that the root window points
        to (a name left behind by a manager that has ended points nowhere). One that ends
        before (the screen still held by the one before it) is started again, twice at most."""
        if self.proc.poll() is not None:
            self.errors.seek(0)
            why = self.errors.read().decode(errors="replace").strip()
            if self.starts >= 3:
                raise AssertionError("%s ended with %s: %s" % (self.kind, self.proc.returncode,
                                                               why))
            time.sleep(0.5)
            self._start()
            return False
        check = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                               capture_output=True, text=True).stdout
        if "window id # " not in check:
            return False
        wid = check.split("window id # ")[1].split()[0].strip(",")
        return self.kind.lower() in x_property(wid, "_NET_WM_NAME").lower()

    def focus(self, wid):
        """Gives a window the keyboard as a user would: the pointer over it (and, where the
        focus does not follow the pointer, the manager asked to activate it)."""
        if self.kind != "twm":
            xdo("windowactivate", "--sync", wid)
        point_at(wid)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.errors.close()


def x_window(title, deadline=15.0):
    """The X window (id) whose title is exactly this, once the window manager manages it."""
    def managed():
        for wid in xdo("search", "--name", "^%s$" % title).split():
            if "window state" in x_property(wid, "WM_STATE"):
                return wid
        return None
    return wait_until(managed, deadline, "the window " + title)


def x_window_gone(title, deadline=15.0):
    wait_until(lambda: not xdo("search", "--onlyvisible", "--name", "^%s$" % title),
               deadline, "the window %s to go" % title)


def x_property(wid, name, form=None):
    """xprop's text of one property of a window ("" when it cannot be read)."""
    args = ["xprop", "-id", str(wid)]
    if form:
        args += ["-f", name, form]
    return subprocess.run(args + [name], capture_output=True, text=True).stdout


def window_size(wid):
    for line in xdo("getwindowgeometry", wid).splitlines():
        if "Geometry:" in line:
            return tuple(int(v) for v in line.split()[-1].split("x"))
    return (100, 40)


def point_at(wid, dx=None, dy=None):
    """Moves the pointer over a window (the window manager gives it the keyboard)."""
    w, h = window_size(wid)
    xdo("mousemove", "--window", wid, w // 2 if dx is None else dx, h // 2 if dy is None else dy)


def pixels(wid):
    """The window's pixels as the screen shows them (raw RGB), or None."""
    done = subprocess.run(["import", "-window", str(wid), "-depth", "8", "rgb:-"],
                          capture_output=True)
    return done.stdout if done.returncode == 0 and done.stdout else None


def settled_pixels(wid, deadline=10.0):
    """The window's pixels once two looks in a row agree (drawing has finished)."""
    last = [None]

    def steady():
        now = pixels(wid)
        same = now is not None and now == last[0]
        last[0] = now
        if not same:
            time.sleep(0.1)
        return now if same else None
    return wait_until(steady, deadline, "the window to settle")


def save_shot(wid, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["import", "-window", str(wid), path], capture_output=True)


def save_pixels(wid, data, path):
    """Pixels taken from the window earlier, as a PNG."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    w, h = window_size(wid)
    subprocess.run(["convert", "-size", "%dx%d" % (w, h), "-depth", "8", "rgb:-", path],
                   input=data, capture_output=True)


def root_windows():
    """The mapped top-level windows of the screen: {id: (x, y, width, height)}."""
    out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True,
                         text=True).stdout
    found = {}
    for line in out.splitlines():
        words = line.split()
        if not words or not words[0].startswith("0x"):
            continue
        for word in words:
            if "x" in word and "+" in word and word[0].isdigit():
                size, _, rest = word.partition("+")
                x, _, y = rest.partition("+")
                w, _, hh = size.partition("x")
                try:
                    found[int(words[0], 16)] = (int(x), int(y), int(w), int(hh))
                except ValueError:
                    pass
                break
    return found


def window_origin(wid):
    """Where a window's own area lies on the screen (inside the manager's frame)."""
    out = subprocess.run(["xwininfo", "-id", str(wid)], capture_output=True, text=True).stdout
    place = {}
    for line in out.splitlines():
        for axis in ("X", "Y"):
            if line.strip().startswith("Absolute upper-left %s:" % axis):
                place[axis] = int(line.split(":")[1])
    return place.get("X", 0), place.get("Y", 0)
