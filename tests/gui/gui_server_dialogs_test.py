"""The server's dialogs on a virtual display, opened from the menu and the system menu:
Options renders its controls at their template positions and SAVE writes KORVO.INI and
rules the next message; a client is served while a dialog is open; the queue dialog lists,
shows and removes entries; the About box shows its fixed texts; an empty queue shows the
message box instead of the dialog."""
import os
import smtplib
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gui_harness as h  # noqa: E402

h.skip_without_display()

# DLG_OPTIONS as defined: id -> (x, y, width, height) in dialog units, and the box size.
OPTIONS_SIZE = (213, 137)
OPTIONS_PLACES = {
    5801: (90, 4, 32, 12), 1000: (6, 19, 174, 9), 1002: (6, 33, 126, 10),
    1001: (7, 46, 105, 10), 5803: (70, 60, 138, 12), 1011: (10, 89, 72, 10),
    1012: (10, 102, 94, 10), 1013: (10, 117, 90, 10), 5802: (126, 79, 84, 9),
    5804: (126, 92, 48, 9), 5805: (126, 105, 78, 9), 1: (168, 119, 40, 14), 2: (124, 119, 40, 14),
}


def shot(name):
    shots = os.environ.get("KORVO_SHOT_DIR")
    if shots:
        h.screenshot(os.path.join(shots, name))


def control(dialog, ident):
    return next(c for c in dialog["controls"] if c["id"] == ident)


class ServerDialogsTest(unittest.TestCase):
    def setUp(self):
        self.tree = h.Tree()
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.close()
        self.tree.remove()

    def start(self):
        self.server = h.Program(self.tree, "korvod")

        def greets():
            try:
                with socket.create_connection(("127.0.0.1", self.tree.port), timeout=5) as s:
                    return s.recv(200).startswith(b"220")
            except OSError:
                return False
        h.wait_until(greets, 15, "the listener")

    def test_options_render_at_template_positions_and_save_rules_the_server(self):
        self.start()
        self.server.command("menu 1090")
        d = self.server.wait_dialog("DLG_OPTIONS")
        self.assertEqual(d["caption"], "KORVOD Options")
        # One pair of base units places the box and every control (integer division).
        bx = next(b for b in range(1, 40) if OPTIONS_SIZE[0] * b // 4 == d["w"])
        by = next(b for b in range(1, 60) if OPTIONS_SIZE[1] * b // 8 == d["h"])
        for ident, (x, y, w, hh) in OPTIONS_PLACES.items():
            c = control(d, ident)
            self.assertEqual((c["x"], c["y"], c["w"], c["h"]),
                             (x * bx // 4, y * by // 8, w * bx // 4, hh * by // 8), ident)
        self.assertEqual(control(d, 5801)["shown_text"], "30")
        self.assertEqual(control(d, 1012)["shown_value"], 1)
        shot("dlg_options.png")

        self.server.command("set 5801 1")
        self.server.command("set 5803 gw.remote.test")
        self.server.command("click 1013")
        h.wait_until(lambda: control(self.server.dialog(), 1013)["checked"] == 1, 10, "the radio")
        d = self.server.dialog()
        self.assertEqual([control(d, i)["checked"] for i in (1011, 1012, 1013)], [0, 0, 1])
        self.assertEqual([control(d, i)["shown_value"] for i in (1011, 1012, 1013)], [0, 0, 1])
        self.server.command("click 1")
        self.server.wait_no_dialog()
        self.assertEqual(self.tree.ini_value("_SMTP", "TIMER"), "3")
        self.assertEqual(self.tree.ini_value("_SMTP", "QUEUEMAIL"), "2")
        self.assertEqual(self.tree.ini_value("_SMTP", "GATE"), "gw.remote.test")

        # The next finished message is queued, not handed to the agent.
        with smtplib.SMTP("127.0.0.1", self.tree.port, timeout=10) as smtp:
            smtp.ehlo_or_helo_if_needed()
            smtp.mail("<carol@remote.test>")
            smtp.rcpt("<alice>")
            code, text = smtp.data(b"Subject: hi\r\n\r\nhello\r\n")
        self.assertEqual((code, text), (250, b"2.0.0 Ok, message queued"))

    def test_tab_visits_the_controls_in_template_order(self):
        self.start()
        self.server.command("menu 1090")
        d = self.server.wait_dialog("DLG_OPTIONS")
        self.assertEqual(d["focus"], 5801)  # the first control that takes input
        # The checked radio button stands for its group; static texts are skipped.
        order = [1000, 1002, 1001, 5803, 1012, 5802, 5804, 5805, 1, 2, 5801]
        seen = []
        for _ in order:
            before = self.server.dialog()["focus"]
            self.server.command("key Tab")
            seen.append(h.wait_until(lambda: (lambda f: f if f != before else None)(
                self.server.dialog()["focus"]), 10, "the focus to move"))
        self.assertEqual(seen, order)
        self.server.command("key Shift+Tab")
        h.wait_until(lambda: self.server.dialog()["focus"] == 2, 10, "the focus to go back")
        self.server.command("key Escape")
        self.server.wait_no_dialog()

    def test_a_client_is_served_while_a_dialog_is_open(self):
        self.start()
        self.server.command("sysmenu 1090")
        self.server.wait_dialog("DLG_OPTIONS")
        with socket.create_connection(("127.0.0.1", self.tree.port), timeout=10) as s:
            s.settimeout(10)
            self.assertTrue(s.recv(200).startswith(b"220"))
            s.sendall(b"NOOP\r\n")
            self.assertTrue(s.recv(200).startswith(b"200"))
        self.assertIsNotNone(self.server.dialog())
        before = self.tree.read("win/KORVO.INI")
        self.server.command("key Escape")
        self.server.wait_no_dialog()
        self.assertEqual(self.tree.read("win/KORVO.INI"), before)

    def test_queue_dialog_lists_shows_and_removes(self):
        for name in ("Q0020002.SMD", "Q0010001.SMD"):
            body = name.replace("Q", "D", 1)
            self.tree.write("mail/SPOOL/" + name, h.crlf(
                "Q%s\\SPOOL\\%s\nS<carol@remote.test>\nR<bob>\nR<alice>\n" % (self.tree.mail, body)))
            self.tree.write("mail/SPOOL/" + body, h.crlf("Received: x\n\nhello\n"))
        self.start()
        self.server.command("menu 102")
        d = self.server.wait_dialog("DLG_QUEUE")
        self.assertEqual(d["caption"], "Outbound Queue")
        self.assertEqual(control(d, 1003)["shown_items"], ["q0010001.smd", "q0020002.smd"])
        self.server.command("select 1003 1")
        d = h.wait_until(lambda: (lambda x: x if control(x, 1004)["shown_text"] else None)(
            self.server.dialog()), 10, "the details")
        self.assertEqual(control(d, 1009)["shown_text"], self.tree.mail + "\\SPOOL\\D0020002.SMD")
        self.assertEqual(control(d, 1004)["shown_text"], "<carol@remote.test>")
        self.assertEqual(control(d, 1005)["shown_items"], ["<alice>", "<bob>"])
        self.assertEqual(control(d, 1010)["shown_text"], "0")
        shot("dlg_queue.png")
        self.server.command("click 1008")
        h.wait_until(lambda: control(self.server.dialog(), 1003)["shown_items"] == ["q0010001.smd"],
                     10, "the refilled list")
        spool = os.listdir(self.tree.spool)
        self.assertNotIn("Q0020002.SMD", spool)
        self.assertNotIn("D0020002.SMD", spool)
        self.assertIn("D0010001.SMD", spool)
        self.server.command("key Enter")  # the default button, E&xit
        self.server.wait_no_dialog()

    def test_empty_queue_shows_the_box_and_about_shows_its_texts(self):
        self.start()
        self.server.command("menu 102")
        h.wait_until(lambda: self.server.query("dialog")["message_box"] == "No messages in the queue",
                     10, "the message box")
        shot("box_empty_queue.png")
        self.server.command("answer 1")
        h.wait_until(lambda: self.server.query("dialog")["message_box"] is None, 10, "box closed")
        self.assertIsNone(self.server.dialog())

        self.server.command("menu 1010")
        d = self.server.wait_dialog("DLG_ABOUT")
        self.assertEqual(d["caption"], "About KORVO")
        self.assertEqual(control(d, 5604)["text"], "1.07.24")
        self.assertRegex(control(d, 5605)["text"], r"^Global mem avail: \d+ bytes$")
        self.assertRegex(control(d, 5606)["text"], r"^Largest local block: \d+ bytes$")
        shot("dlg_about.png")
        self.server.command("click 1")
        self.server.wait_no_dialog()


if __name__ == "__main__":
    unittest.main()
