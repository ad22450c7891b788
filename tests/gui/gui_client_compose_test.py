"""The client's windows on a virtual display: logon, a message written in the compose
window with one attachment from the file chooser and one dropped on the window, resized
(the controls follow and SMTPWIN is stored), sent through "Send Now" of DLG_SEND; the
message reaches bob's mailbox and both attachments decode to their original bytes. The
address book and the option dialogs are opened and screenshots kept."""
import email
import email.policy
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gui_harness as h  # noqa: E402

h.skip_without_display()

SHOTS = os.environ.get("KORVO_SHOT_DIR", "")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def shot(name):
    if SHOTS:
        h.screenshot(os.path.join(SHOTS, name + ".png"))


class ClientComposeTest(unittest.TestCase):
    def setUp(self):
        self.tree = h.Tree()
        t = self.tree
        t.write("win/KORVO.INI", h.crlf(
            "[_GLOBAL]\nMAILDIR=%s\n[_MAIL]\nUSERID=alice\n[_SMTP]\nPORT=%d\n"
            "[alice]\nMAILADDR=alice@localhost\nOPT_SIG=0\n[bob]\nMAILADDR=bob@localhost\n"
            % (t.mail, t.port)))
        t.write("mail/users/alice/aliases.txt", h.crlf("\"Bob\" <bob@localhost>\n"))
        self.chosen = t.path("chosen.bin")
        self.dropped = t.path("dropped notes.txt")
        with open(self.chosen, "wb") as f:
            f.write(bytes(range(256)) * 3)
        with open(self.dropped, "wb") as f:
            f.write(b"dropped line one\r\ndropped line two\r\n")
        self.client = h.Program(t, "korvo1")

    def tearDown(self):
        self.client.close()
        self.tree.remove()

    def compose(self):
        for w in self.client.query("windows"):
            if w["class"] == "CRMSGWND":
                return w
        return None

    def text(self, control_id):
        return self.client.query("wtext %d" % control_id)

    def test_write_attach_resize_and_send(self):
        c = self.client
        d = c.wait_dialog("DLG_LOGON")
        self.assertEqual(d["caption"], "Logon")
        shot("client_logon")
        c.command("click 1")
        c.wait_no_dialog()

        c.command("menu 8004")
        h.wait_until(self.compose, 10, "the compose window")
        # Tab, Shift+Tab and Enter go through the window's own navigation.
        h.wait_until(lambda: c.command("wfocus") == "9004", 10, "the focus in the To field")
        for key, expected in (("Tab", "9007"), ("Shift+Tab", "9004"), ("Shift+Tab", "9005"),
                              ("Shift+Tab", "9015"), ("Tab", "9005"), ("Tab", "9004"),
                              ("Enter", "9006")):
            c.command("wkey " + key)
            h.wait_until(lambda: c.command("wfocus") == expected, 10, key + " to " + expected)
        c.command("wset 9004 bob")
        c.command("wset 9010 Two attachments")
        c.command("wset 9011 Hello Bob,\\nhere are two files.\\n")

        c.command("wclick 9015")  # Attach: the file chooser opens
        h.wait_until(lambda: self._choose(self.chosen), 10, "the file chooser")
        h.wait_until(lambda: self.chosen in self.text(9014), 10, "the chosen attachment")
        c.command("drop file://" + self.dropped.replace(" ", "%20"))
        h.wait_until(lambda: self.dropped in self.text(9014), 10, "the dropped attachment")
        self.assertEqual(self.text(9014), "+attachments: %s, %s, " % (self.dropped, self.chosen))

        c.command("resize 700 480")
        h.wait_until(lambda: (self.tree.ini_value("alice", "SMTPWIN") or "").split(",")[2:3]
                     == ["700"], 10, "SMTPWIN after the resize")
        shot("client_compose")

        c.command("menu 101 %d" % self.compose()["hwnd"])  # the address book from the menu
        book = c.wait_dialog("DLG_ADDRESS")
        self.assertEqual(book["caption"], "Address Book")
        shot("client_address_book")
        c.command("click 2")
        c.wait_no_dialog()
        c.command("menu 1550 %d" % self.compose()["hwnd"])
        c.wait_dialog("DLG_MSGOPT")
        shot("client_message_options")
        c.command("click 2")
        c.wait_no_dialog()

        c.command("wclick 9012")  # Send: the send options come first
        c.wait_dialog("DLG_SEND")
        shot("client_send_options")
        c.command("click 1030")
        c.command("click 1")
        mbox = self.tree.path("mail/users/bob/main.mbx")
        h.wait_until(lambda: os.path.exists(mbox) and b"dropped" in read(mbox),
                     20, "the message in bob's mailbox")
        h.wait_until(lambda: self.compose() is None, 10, "the compose window to close")
        self._check_mailbox(mbox)

    @unittest.skipUnless(shutil.which("xdotool"), "xdotool is not installed")
    def test_real_keys_type_into_the_fields_and_tab_moves_on(self):
        c = self.client
        c.wait_dialog("DLG_LOGON")
        c.command("click 1")
        c.wait_no_dialog()
        c.command("menu 8004")
        h.wait_until(lambda: c.command("wfocus") == "9004", 10, "the focus in the To field")
        w = self.compose()
        subprocess.run(["xdotool", "mousemove", str(w["x"] + 200), str(w["y"] + 40)], check=True)
        subprocess.run(["xdotool", "type", "--delay", "20", "bob"], check=True)
        subprocess.run(["xdotool", "key", "Tab", "Tab"], check=True)  # over the CC: button
        subprocess.run(["xdotool", "type", "--delay", "20", "carol"], check=True)
        h.wait_until(lambda: self.text(9006) == "carol", 10, "the typed CC field")
        self.assertEqual(self.text(9004), "bob")
        self.assertEqual(c.command("wfocus"), "9006")

    def test_main_window_dialogs_open_over_the_console(self):
        c = self.client
        c.wait_dialog("DLG_LOGON")
        c.command("click 1")
        c.wait_no_dialog()
        c.command("command 1550")  # the system options have no menu item of their own
        d = c.wait_dialog("DLG_OPTIONS")
        self.assertEqual(d["caption"], "KORVO Options")
        shot("client_system_options")
        c.command("click 2")
        c.wait_no_dialog()
        c.command("menu 8003")  # Process One asks for the queue entry
        d = c.wait_dialog("DLG_INPUT")
        self.assertEqual([x["text"] for x in d["controls"] if x["id"] == 5610], ["Enter filename:"])
        shot("client_input")
        c.command("key Escape")  # the prompt has no Cancel button; Escape cancels it
        c.wait_no_dialog()

    def _choose(self, path):
        try:
            self.client.command("choose " + path)
            return True
        except AssertionError:
            return False

    def _check_mailbox(self, mbox):
        raw = read(mbox)
        start = raw.find(b"Date:")
        self.assertGreaterEqual(start, 0, raw[:200])
        msg = email.message_from_bytes(raw[start:], policy=email.policy.compat32)
        self.assertEqual(msg["Subject"].strip(), "Two attachments")
        self.assertEqual(msg.get_content_type(), "multipart/mixed")
        parts = msg.get_payload()
        self.assertIn(b"here are two files.", parts[0].get_payload(decode=True))
        by_name = {p.get_param("name"): p for p in parts[1:]}
        self.assertEqual(by_name["chosen.bin"].get_payload(decode=True),
                         read(self.chosen))
        dropped = by_name["dropped notes.txt"].get_payload(decode=True)
        self.assertEqual(dropped.replace(b"\r\n", b"\n"), b"dropped line one\ndropped line two\n")


if __name__ == "__main__":
    unittest.main()
