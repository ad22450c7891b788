"""A windowless korvod loads no window library: without a display, or with KORVO_UI=headless
beside one, the FLTK and X libraries never enter the process (the window back end is a module
loaded only for a display)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_harness import ServerTree  # noqa: E402

WINDOW_LIBRARIES = ("libfltk", "libX11", "korvo-gui")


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
                    for library in WINDOW_LIBRARIES:
                        self.assertNotIn(library, maps)
                finally:
                    tree.stop()


if __name__ == "__main__":
    unittest.main()
