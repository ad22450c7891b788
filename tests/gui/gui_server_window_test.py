"""The server's window on a virtual display: it starts minimised with the idle icon, the
icon turns busy while a client is connected, the console shows the newest lines and follows
the scroll bar's codes, the system menu carries its three items, and File > Exit ends it."""
import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gui_harness as h  # noqa: E402

h.skip_without_display()


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=10)
    s.settimeout(10)
    return s, s.makefile("rb")


class ServerWindowTest(unittest.TestCase):
    def setUp(self):
        self.tree = h.Tree()
        self.server = h.Program(self.tree, "korvod")
        h.wait_until(lambda: self._greets(), 15, "the listener")

    def tearDown(self):
        self.server.close()
        self.tree.remove()

    def _greets(self):
        try:
            s, f = connect(self.tree.port)
        except OSError:
            return False
        line = f.readline()
        s.sendall(b"QUIT\r\n")
        f.readline()
        s.close()
        return line.startswith(b"220")

    def window(self):
        return self.server.main_window()

    def test_starts_minimised_and_the_icon_follows_the_connections(self):
        w = self.window()
        self.assertEqual(w["class"], "KORVOD")
        self.assertEqual(w["title"], "KORVO SMTP Server")
        self.assertEqual(w["iconic"], 1)
        h.wait_until(lambda: self.window()["icon"] == "WS_SMD", 10, "the idle icon")
        self.assertEqual([item[1] for item in w["system_menu"]],
                         ["", "&About...", "&Options...", "&Queues..."])
        self.assertEqual([item[0] for item in w["system_menu"]], [0, 1010, 1090, 102])

        s, f = connect(self.tree.port)
        self.assertTrue(f.readline().startswith(b"220"))
        h.wait_until(lambda: self.window()["icon"] == "WS_SMD1", 10, "the busy icon")
        self.assertEqual(self.window()["window_icon"], "WS_SMD1")
        shots = os.environ.get("KORVO_SHOT_DIR")
        if shots:
            h.screenshot(os.path.join(shots, "server_busy.png"))
        s.sendall(b"QUIT\r\n")
        self.assertTrue(f.readline().startswith(b"221"))
        s.close()
        h.wait_until(lambda: self.window()["icon"] == "WS_SMD", 10, "the idle icon again")
        shots = os.environ.get("KORVO_SHOT_DIR")
        if shots:
            h.screenshot(os.path.join(shots, "server_minimised.png"))

    def test_console_shows_the_newest_lines_and_scrolls(self):
        self.server.command("restore")
        h.wait_until(lambda: self.window()["iconic"] == 0 and self.window()["lines"], 10,
                     "the console after restoring")
        # Enough traffic to fill more than one screen of the console.
        for n in range(12):
            s, f = connect(self.tree.port)
            f.readline()
            s.sendall(b"NOOP\r\nQUIT\r\n")
            f.readline()
            f.readline()
            s.close()
        h.wait_until(lambda: self.window()["scroll"]["shown"] == 1, 10, "the scroll bar")

        # The last sessions' closing lines may still be coming: wait until the view rests.
        last = [None]

        def settled():
            time.sleep(0.2)
            w = self.window()
            quiet = w["lines"] and w == last[0]
            last[0] = w
            return w if quiet else None
        w = h.wait_until(settled, 10, "the console to rest")
        # The newest line is on screen; lines are drawn one line height apart from the top.
        log = self.tree.read("mail/SPOOL/SYSLOG.TXT")
        self.assertIn(w["lines"][-1][1], log)
        ys = [y for y, _ in w["lines"]]
        self.assertEqual(ys[0], 0)
        step = ys[1] - ys[0]
        self.assertGreater(step, 0)
        self.assertEqual(ys, [i * step for i in range(len(ys))])
        top_before = w["scroll"]["pos"]
        first_before = w["lines"][0][1]

        # Each code moves the view; the repaint that follows shows it.
        self.server.command("scroll 0")  # SB_LINEUP: one line back
        w = h.wait_until(lambda: (lambda x: x if x["scroll"]["pos"] == top_before - 1 and
                                  len(x["lines"]) > 1 and x["lines"][1][1] == first_before
                                  else None)(self.window()), 10, "line up")
        self.assertNotEqual(w["lines"][0][1], first_before)

        self.server.command("scroll 3")  # SB_PAGEDOWN past the end: the view is empty
        h.wait_until(lambda: self.window()["lines"] == [], 10, "the empty view")
        self.server.command("scroll 4 2")  # SB_THUMBPOSITION 2: the third line on top
        w = h.wait_until(lambda: (lambda x: x if x["scroll"]["pos"] == 2 and x["lines"]
                                  else None)(self.window()), 10, "thumb position")
        self.assertEqual(w["lines"][0][0], 0)
        shots = os.environ.get("KORVO_SHOT_DIR")
        if shots:
            h.screenshot(os.path.join(shots, "server_console.png"))

    def test_file_exit_ends_the_program(self):
        self.server.command("menu 1000")
        self.assertEqual(self.server.proc.wait(15), 0)


if __name__ == "__main__":
    unittest.main()
