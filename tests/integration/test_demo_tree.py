"""The demo tree is made once and kept: a user added with korvocfg and the safety keys (a
loopback LISTEN, DIRECT 0) survive a second run of scripts/make-demo-tree.sh; --reset builds
the tree anew."""

import os
import subprocess
import tempfile
import unittest

BIN_DIR = os.environ.get("KORVO_BIN_DIR", "")
SOURCE_DIR = os.environ.get("KORVO_SOURCE_DIR", "")
MAKE_TREE = os.path.join(SOURCE_DIR, "scripts", "make-demo-tree.sh")


class DemoTree(unittest.TestCase):
    def make(self, *args):
        done = subprocess.run(["bash", MAKE_TREE] + list(args), capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return dict(line.split("=", 1) for line in done.stdout.split())

    def test_a_second_run_keeps_the_tree_and_reset_rebuilds_it(self):
        with tempfile.TemporaryDirectory() as demo:
            env = dict(os.environ, **self.make(demo, "2626"))
            ini = os.path.join(demo, "windows", "KORVO.INI")
            with open(ini) as f:
                text = f.read()
            for key in ("PORT=2626", "LISTEN=127.0.0.1", "DIRECT=0"):
                self.assertIn(key + "\n", text)
            added = subprocess.run([os.path.join(BIN_DIR, "korvocfg"), "user", "add", "dave"],
                                   env=env, capture_output=True, timeout=30)
            self.assertEqual(added.returncode, 0, added.stderr)
            with open(ini, "rb") as f:
                before = f.read()
            self.make(demo, "2626")
            with open(ini, "rb") as f:
                self.assertEqual(f.read(), before)
            users = os.path.join(demo, "mail", "CFG", "USERS.SYS")
            with open(users) as f:
                self.assertIn("dave", f.read().split())
            self.make("--reset", demo, "2626")
            with open(users) as f:
                self.assertEqual(f.read().split(), ["alice", "bob", "carol"])
            self.assertFalse(os.path.exists(os.path.join(demo, "mail", "users", "dave")))


if __name__ == "__main__":
    unittest.main()
