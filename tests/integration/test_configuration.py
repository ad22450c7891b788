"""KORVO.INI mistakes as an administrator makes them: a value korvod cannot use stops it
before it binds anything (one stderr line naming the key, status 78); a misspelt key, a value
only another program reads and a HOSTNAME that does not name this host let it start and are
logged; korvod --check and korvocfg check list every one of them; an unknown argument of korvod
is refused with 64."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_harness import ServerTree, wait_until  # noqa: E402
from test_command_line import run  # noqa: E402

PORT_LINE = "KORVO.INI [_SMTP] PORT=%s: not a number from 1 to 65535"

# (section, key, value, the finding's line, whether korvod refuses to start with it); korvod1,
# which reads none of korvod's own keys, refuses exactly the others that are not unknown.
CASES = [
    ("_SMTP", "PORT", "notaport", PORT_LINE % "notaport", True),
    ("_SMTP", "PORT", "70000", PORT_LINE % "70000", True),
    ("_SMTP", "PORT", "", PORT_LINE % "", True),
    ("_SMTP", "TIMER", "abc", "KORVO.INI [_SMTP] TIMER=abc: not a number from -32768 to 32767",
     True),
    ("_SMTP", "QUEUEMAIL", "3", "KORVO.INI [_SMTP] QUEUEMAIL=3: not a number from 0 to 2", True),
    ("_SMTP", "MAXSIZE", "10M", "KORVO.INI [_SMTP] MAXSIZE=10M: not a number of at least 0", True),
    ("_SMTP", "LISTNE", "127.0.0.1",
     "KORVO.INI [_SMTP] LISTNE: unknown key (did you mean LISTEN?)", False),
    ("_GLOBAL", "MAILDIRR", "/tmp",
     "KORVO.INI [_GLOBAL] MAILDIRR: unknown key (did you mean MAILDIR?)", False),
    ("_GLOBAL", "PORT", "2525",
     "KORVO.INI [_GLOBAL] PORT: unknown key (did you mean [_SMTP] PORT?)", False),
    ("_SMTP", "DIRECT", "yes", "KORVO.INI [_SMTP] DIRECT=yes: not a number from 0 to 1", False),
    ("_SMTP", "GATETLS", "on", "KORVO.INI [_SMTP] GATETLS=on: not a number from 0 to 1", False),
    ("_GLOBAL", "HOSTNAME", "mail.example.test",
     "KORVO.INI [_GLOBAL] HOSTNAME=mail.example.test: the name does not resolve, so this "
     "host's own name is used", False),
]


class BadConfigurations(unittest.TestCase):
    def setUp(self):
        self.tree = ServerTree()
        self.good = {s: dict(keys) for s, keys in self.tree.ini.items()}

    def tearDown(self):
        self.tree.stop()

    def plant(self, section, key, value):
        self.tree.ini = {s: dict(keys) for s, keys in self.good.items()}
        self.tree.ini[section][key] = value
        self.tree.write()

    def test_each_mistake_is_named_by_korvod_and_both_checks(self):
        self.assertEqual(run(self.tree, "korvocfg", "check").stdout.decode(), "")
        for section, key, value, line, fatal in CASES:
            with self.subTest(key=key, value=value):
                self.plant(section, key, value)
                checked = run(self.tree, "korvod", "--check")
                self.assertEqual(checked.stdout.decode(),
                                 ("error: " if fatal else "warning: ") + line + "\n")
                self.assertEqual(checked.returncode, 78 if fatal else 0)
                cfg = run(self.tree, "korvocfg", "check")
                self.assertEqual((cfg.stdout.decode(), cfg.returncode), (line + "\n", 65))
                agent = run(self.tree, "korvod1", "-qr")
                if fatal or "unknown key" in line or key == "HOSTNAME":
                    self.assertEqual(agent.returncode, 0, agent.stderr)
                else:
                    self.assertEqual((agent.stderr.decode(), agent.returncode),
                                     ("korvod1: " + line + "\n", 78))
                if fatal:
                    done = run(self.tree, "korvod")
                    self.assertEqual((done.stderr.decode(), done.returncode),
                                     ("korvod: " + line + "\n", 78))
                    self.assertFalse(self.tree.listening())
                else:
                    proc = self.tree.start()
                    self.assertTrue(wait_until(lambda: line in self.tree.syslog(), 10),
                                    self.tree.syslog())
                    proc.terminate()
                    self.assertEqual(proc.wait(10), 0)

    def test_unknown_arguments_are_refused(self):
        for args in (["--bogus-option"], ["-q"], ["--check", "extra"]):
            with self.subTest(args=args):
                done = run(self.tree, "korvod", *args)
                self.assertEqual((done.stderr.decode(), done.returncode),
                                 ('korvod: unknown argument "%s" (see korvod --help)\n' % args[0],
                                  64))
                self.assertFalse(self.tree.listening())


if __name__ == "__main__":
    unittest.main()
