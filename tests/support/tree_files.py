"""The files of a temporary test mail tree, shared by the trees that run korvod and korvod1:
the Windows directory with KORVO.INI and the stack's HOSTS/SERVICES/PROTOCOL files, the mail
tree with its spool, CFG/USERS.SYS and one directory per user. KORVO.INI is written from a
dict of sections, in order, with CR LF line ends."""

import os
import tempfile

LOCAL_NAME = "korvo.test"


def crlf(text):
    return text.replace("\n", "\r\n")


def program_env(root, windir, hostname=LOCAL_NAME, **extra):
    """The environment our programs run in on a test tree: its Windows and runtime
    directories, the stack's own files for names (no DNS), no window, this host's name
    (None: the machine's own); extra adds keys."""
    env = dict(os.environ)
    env.update({
        "KORVO_WINDIR": windir,
        "KORVO_RUNTIME_DIR": os.path.join(root, "run"),
        "XDG_RUNTIME_DIR": os.path.join(root, "xdg"),
        "KORVO_RESOLVER": "hosts",
        "KORVO_UI": "headless",
    })
    if hostname is not None:
        env["KORVO_HOSTNAME"] = hostname
    env.update(extra)
    env.pop("DISPLAY", None)
    return env


class TreeFiles:
    def program_env(self, **extra):
        """The environment our programs run in on this tree (see program_env above)."""
        return program_env(self.root, self.windir, **extra)

    def __init__(self, prefix, users, global_keys, smtp_keys=None, aliases=None):
        self.root = tempfile.mkdtemp(prefix=prefix)
        self.windir = os.path.join(self.root, "windows")
        self.mail = os.path.join(self.root, "mail")
        self.spool = os.path.join(self.mail, "SPOOL")
        self.users = os.path.join(self.mail, "users")
        self.cfg = os.path.join(self.mail, "CFG")
        for d in (self.windir, self.spool, self.users, self.cfg):
            os.makedirs(d)
        for d in ("run", "xdg"):
            os.makedirs(os.path.join(self.root, d), mode=0o700)
        self.ini = {"_GLOBAL": dict({"MAILDIR": self.mail}, **global_keys),
                    "_SMTP": dict(smtp_keys or {}), "_aliases": dict(aliases or {})}
        self.user_names = list(users)
        for u in users:
            os.makedirs(os.path.join(self.users, u))
            self.ini[u] = {"MAILADDR": u + "@" + LOCAL_NAME}
        self.host_lines = []
        self.local_names = [LOCAL_NAME]  # the names of 127.0.0.1 in HOSTS
        self.port = 25                   # the smtp line of SERVICES
        self.service_lines = []          # more lines of SERVICES ("https 8443/tcp")

    def write(self):
        text = ""
        for section, keys in self.ini.items():
            text += "[%s]\n" % section
            for k, v in keys.items():
                text += "%s=%s\n" % (k, v)
        with open(os.path.join(self.windir, "KORVO.INI"), "w", newline="") as f:
            f.write(crlf(text))
        with open(os.path.join(self.cfg, "USERS.SYS"), "w", newline="") as f:
            f.write(crlf("".join(u + "\n" for u in self.user_names)))
        hosts = "127.0.0.1 localhost %s\n" % " ".join(self.local_names)
        hosts += "".join(line + "\n" for line in self.host_lines)
        with open(os.path.join(self.windir, "HOSTS"), "w") as f:
            f.write(hosts)
        with open(os.path.join(self.windir, "SERVICES"), "w") as f:
            f.write("smtp %d/tcp mail\n" % self.port)
            f.write("".join(line + "\n" for line in self.service_lines))
        with open(os.path.join(self.windir, "PROTOCOL"), "w") as f:
            f.write("ip 0 IP\ntcp 6 TCP\nudp 17 UDP\n")
