"""Programs load only what they run: without a display, or with KORVO_UI=headless beside one,
the FLTK and X libraries never enter korvod (the window back end is a module loaded only for a
display); a korvod without a certificate and a queue run that speaks no TLS never load the TLS
module or libssl (it is opened on the first handshake)."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_harness import BIN_DIR, ServerTree  # noqa: E402

WINDOW_LIBRARIES = ("libfltk", "libX11", "korvo-gui")
TLS_LIBRARIES = ("libssl", "korvo-tls")


def loaded_of(libraries, text):
    return [library for library in libraries if library in text]


class WindowlessStartTest(unittest.TestCase):
    def test_no_window_library_is_mapped(self):
        cases = [("no display", None), ("headless beside a display", ":99")]
        for name, display in cases:
            with self.subTest(name):
                tree = ServerTree()
                try:
                    env = tree.env()
                    if display:
                        env["DISPLAY"] = display
                    tree.env = lambda env=env: env
                    tree.start()  # serving: the whole start-up has run
                    with open("/proc/%d/maps" % tree.proc.pid) as f:
                        maps = f.read()
                    self.assertEqual(loaded_of(WINDOW_LIBRARIES + TLS_LIBRARIES, maps), [])
                finally:
                    tree.stop()

    def test_a_queue_run_without_tls_loads_no_tls_library(self):
        tree = ServerTree()
        try:
            env = dict(tree.env(), LD_DEBUG="libs")
            run = subprocess.run([os.path.join(BIN_DIR, "korvod1"), "-qr"], cwd=tree.root, env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
            loaded = run.stderr.decode(errors="replace")
            self.assertIn("calling init", loaded)  # the loader's account is there to read
            self.assertEqual(loaded_of(WINDOW_LIBRARIES + TLS_LIBRARIES, loaded), [])
        finally:
            tree.stop()


if __name__ == "__main__":
    unittest.main()
