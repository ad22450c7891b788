"""korvocfg as an administrator uses it: a user it adds receives mail that swaks sends through
korvod and that korvo1 sends from its command line, and VRFY knows it; once removed, RCPT
answers 550. check finds each planted inconsistency of the registers, and a change that
fails part way leaves every file as it was."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
from server_harness import BIN_DIR, ServerTree, crlf, wait_until  # noqa: E402

SOURCE = os.environ.get("KORVO_SOURCE_DIR", os.path.join(HERE, "..", ".."))


def append(path, data):
    with open(path, "ab") as f:
        f.write(data)


class Korvocfg(unittest.TestCase):
    def setUp(self):
        self.tree = ServerTree(smtp={"QUEUEMAIL": "0"})

    def tearDown(self):
        self.tree.stop()

    def cfg(self, *args):
        return subprocess.run([os.path.join(BIN_DIR, "korvocfg")] + list(args),
                              env=self.tree.env(), cwd=self.tree.root, capture_output=True,
                              timeout=30)

    def ok(self, *args):
        done = self.cfg(*args)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.decode()

    def files(self):
        """The registers' bytes, and the users directory's listing."""
        text = {}
        for path in (os.path.join(self.tree.windir, "KORVO.INI"),
                     os.path.join(self.tree.cfg, "USERS.SYS"),
                     os.path.join(self.tree.cfg, "ALIASES.SYS")):
            if os.path.exists(path) and os.path.isfile(path):
                with open(path, "rb") as f:
                    text[path] = f.read()
        return text, sorted(os.listdir(self.tree.users)), sorted(os.listdir(self.tree.cfg))

    @unittest.skipUnless(shutil.which("swaks"), "swaks is not installed")
    def test_added_user_gets_mail_and_a_removed_one_is_refused(self):
        self.ok("user", "add", "carol", "--fullname", "Carol Cook")
        self.assertTrue(os.path.isdir(os.path.join(self.tree.users, "carol")))
        self.assertIn("carol\tCarol Cook\tcarol@korvo.test\n", self.ok("user", "list"))
        self.tree.start()
        sent = subprocess.run(
            ["swaks", "--server", "127.0.0.1", "--port", str(self.tree.port),
             "--from", "swaks@client.test", "--to", "carol@korvo.test",
             "--header", "Subject: from swaks", "--body", "swaks body", "--timeout", "20"],
            capture_output=True, text=True, timeout=60)
        self.assertEqual(sent.returncode, 0, sent.stdout + sent.stderr)
        note = os.path.join(self.tree.root, "note.txt")
        with open(note, "w", newline="") as f:
            f.write(crlf("from the client\n"))
        client_env = dict(self.tree.env(), KORVO_CONSOLE="")
        client = subprocess.run([os.path.join(BIN_DIR, "korvo1"), "-t", "carol", "-s", "by korvo1",
                                 "-f", "note.txt"], env=client_env, cwd=self.tree.root,
                                capture_output=True, timeout=60)
        self.assertEqual(client.returncode, 0, client.stderr)
        self.assertTrue(wait_until(lambda: "from swaks" in self.tree.mailbox("carol")
                                   and "by korvo1" in self.tree.mailbox("carol"), 30),
                        self.tree.mailbox("carol"))
        conn = self.tree.connect()
        conn.line()
        conn.cmd("HELO client.test")
        self.assertTrue(conn.cmd("VRFY carol").startswith("250"))
        self.ok("user", "remove", "carol")
        self.assertNotIn("carol", self.ok("user", "list"))
        self.assertTrue(conn.cmd("MAIL FROM:<s@client.test>").startswith("250"))
        self.assertTrue(conn.cmd("RCPT TO:<carol@korvo.test>").startswith("550"))
        self.assertTrue(conn.cmd("RCPT TO:<alice@korvo.test>").startswith("250"))
        self.assertTrue(os.path.isdir(os.path.join(self.tree.users, "carol")))  # mail is kept

    def test_check_finds_each_planted_inconsistency(self):
        self.assertEqual(self.ok("check"), "")
        ini = os.path.join(self.tree.windir, "KORVO.INI")
        cases = [
            # (what is planted, the line check prints)
            (lambda: shutil.rmtree(os.path.join(self.tree.users, "bob")),
             "user bob has no directory"),
            (lambda: self.ok("alias", "set", "ghost", "nobody"),
             "alias ghost reaches nobody: nobody"),
            (lambda: (self.ok("alias", "set", "ping", "pong"), self.ok("alias", "set", "pong", "ping")),
             "alias loop: ping -> pong -> ping"),
            (lambda: (self.ok("list", "add", "staff", "staff.lst", "alice"),
                      os.remove(os.path.join(self.tree.cfg, "staff.lst"))),
             "alias staff: the list file"),
            (lambda: append(os.path.join(self.tree.cfg, "ALIASES.SYS"), b"stale\r\n"),
             "ALIASES.SYS lists stale, which is no alias"),
            (lambda: append(ini, b"[zed]\r\nFULLNAME=Z\r\n"),
             "section [zed] of KORVO.INI is no registered user"),
            (lambda: shutil.move(os.path.join(self.tree.cfg, "USERS.SYS"),
                                 os.path.join(self.tree.cfg, "USERS.OLD")),
             "USERS.SYS cannot be read"),
        ]
        for plant, line in cases:
            plant()
            done = self.cfg("check")
            self.assertEqual(done.returncode, 65, line)
            self.assertIn(line, done.stdout.decode(), line)

    def test_a_failure_part_way_leaves_the_old_files(self):
        # The user's directory cannot be made (a file has its name): KORVO.INI was already
        # written, and is put back.
        blocker = os.path.join(self.tree.users, "dave")
        with open(blocker, "w") as f:
            f.write("not a directory")
        os.makedirs(os.path.join(self.tree.cfg, "ALIASES.SYS"))  # cannot be replaced
        before = self.files()
        for args in (("user", "add", "dave", "--fullname", "Dave"),
                     ("alias", "set", "boss", "alice"),
                     ("list", "add", "staff", "staff.lst", "alice", "bob")):
            done = self.cfg(*args)
            self.assertEqual(done.returncode, 73, args)
            self.assertTrue(done.stderr.decode().startswith("korvocfg: "), done.stderr)
            self.assertEqual(done.stderr.count(b"\n"), 1, done.stderr)
            self.assertEqual(self.files(), before, args)

    def test_each_mistake_names_its_cause_and_changes_nothing(self):
        self.ok("list", "add", "staff", "staff.lst", "alice")
        before = self.files()
        missing_dir = "/nonexistent/dir"
        cases = [
            (("list", "add", "t3", missing_dir + "/t.lst", "alice"),
             "the directory %s does not exist" % missing_dir, 73),
            (("user", "frob"),
             '"frob" is no command of "user"; known: add, remove, list, passwd '
             "(see korvocfg --help)", 64),
            (("list", "members"),
             'a command is missing after "list members"; known: add, remove '
             "(see korvocfg --help)", 64),
            (("user", "add", "carol", "--mailbox", "/nonexistent/x.mbx"),
             'bad --mailbox "/nonexistent/x.mbx": the directory /nonexistent does not exist', 64),
            (("user", "add", "carol", "--mailbox", self.tree.users),
             'bad --mailbox "%s": %s is a directory' % (self.tree.users, self.tree.users), 64),
            (("user", "add", "carol", "--address", "not-an-address"),
             'bad --address "not-an-address": an address is local-part@domain', 64),
            (("user", "add", "carol", "--address", "carol@bad..domain"),
             'bad --address "carol@bad..domain": "bad..domain" is no domain name', 64),
            (("list", "add", "t4", "t4.lst", "alice", "not an address@@"),
             'bad member "not an address@@": an address holds no blank and none of '
             '<>()[],;:"\\', 64),
            (("list", "members", "add", "staff", "bob@@x"),
             'bad member "bob@@x": an address holds one "@"', 64),
            (("list", "members", "add", "nosuch", "bob"), "no list nosuch", 65),
            (("list", "members", "remove", "staff", "zed"), "zed is no member of list staff",
             65),
            (("list", "remove", "alice"), "no list alice", 65),
        ]
        for args, line, status in cases:
            with self.subTest(args=args):
                done = self.cfg(*args)
                self.assertEqual((done.stderr.decode(), done.returncode),
                                 ("korvocfg: " + line + "\n", status))
                self.assertEqual(self.files(), before)
        lock_files = [n for _, _, names in os.walk(self.tree.root) for n in names
                      if "~" in n or n.endswith(".lck")]
        self.assertEqual(lock_files, [])

    def test_list_members_are_edited_and_a_removed_list_keeps_its_file(self):
        path = os.path.join(self.tree.cfg, "staff.lst")
        self.ok("list", "add", "staff", "staff.lst", "alice")
        self.ok("list", "members", "add", "staff", "bob", "carol@mail.example.org", "ALICE")
        self.ok("list", "members", "remove", "staff", "Alice")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"bob\r\ncarol@mail.example.org\r\n")
        self.assertEqual(self.ok("check"), "")
        self.ok("list", "remove", "staff")
        self.assertTrue(os.path.exists(path))
        with open(os.path.join(self.tree.cfg, "ALIASES.SYS"), "rb") as f:
            self.assertNotIn(b"staff", f.read())
        self.tree.start()
        conn = self.tree.connect()
        conn.line()
        conn.cmd("HELO client.test")
        conn.cmd("MAIL FROM:<s@client.test>")
        self.assertTrue(conn.cmd("RCPT TO:<staff@korvo.test>").startswith("550"))

    def test_without_a_configuration_nothing_is_made(self):
        with tempfile.TemporaryDirectory() as home:
            env = dict(self.tree.env(), KORVO_WINDIR=os.path.join(home, "win"), HOME=home)
            for args in (("user", "list"), ("user", "add", "alice"), ("check",)):
                with self.subTest(args=args):
                    done = subprocess.run([os.path.join(BIN_DIR, "korvocfg")] + list(args),
                                          env=env, cwd=home, capture_output=True, timeout=30)
                    self.assertEqual(done.returncode, 78)
                    self.assertEqual(done.stderr.decode(),
                                     "korvocfg: no configuration: %s does not exist (write it "
                                     "first, see korvo.ini(5))\n"
                                     % os.path.join(home, "win", "KORVO.INI"))
                    self.assertEqual(os.listdir(home), [])

    @unittest.skipUnless(os.geteuid() == 0, "needs root")
    def test_root_writes_a_tree_owned_by_another_user_as_that_user(self):
        owner = 65534  # nobody
        for top, dirs, names in os.walk(self.tree.root):
            for name in [top] + [os.path.join(top, n) for n in dirs + names]:
                os.lchown(name, owner, owner)
        self.ok("user", "add", "carol")
        self.ok("alias", "set", "boss", "carol")
        self.ok("list", "add", "staff", "staff.lst", "carol")
        not_owned = [os.path.join(top, n) for top, dirs, names in os.walk(self.tree.root)
                     for n in dirs + names if os.lstat(os.path.join(top, n)).st_uid != owner]
        self.assertEqual(not_owned, [])
        self.assertIn("carol", self.ok("user", "list"))

    def test_help_and_page_list_every_command(self):
        def commands(lines):
            found = set()
            for line in lines:
                command = []
                for w in line.split("korvocfg", 1)[1].split():
                    if not re.fullmatch("[a-z]+", w):
                        break  # the arguments begin
                    command.append(w)
                if command:
                    found.add(" ".join(command))
            return found

        helped = self.ok("--help")
        from_help = commands(l for l in helped.splitlines() if re.match(r"^(Usage:)? +korvocfg ", l))
        with open(os.path.join(SOURCE, "doc", "korvocfg.8")) as f:
            synopsis = f.read().split(".SH SYNOPSIS", 1)[1].split(".SH", 1)[0]
        from_page = commands(l for l in synopsis.splitlines() if l.startswith(".B korvocfg "))
        self.assertEqual(from_help, from_page)
        self.assertIn("list members remove", from_page)
        for command in from_page:
            with self.subTest(command=command):
                done = self.cfg(*command.split(), "--bogus")
                self.assertNotIn(b"no command", done.stderr)
                self.assertNotIn(b"is no command of", done.stderr)


if __name__ == "__main__":
    unittest.main()
