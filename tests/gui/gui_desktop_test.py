"""The programs on a desktop: a window manager (twm) on the virtual display and real key and
mouse events (xdotool), as a user drives them. The control channel only reads state here;
nothing is typed or pressed through it.

- The Logon dialog and the client's main window by the keyboard alone: Tab visits every
  control, each underlined Alt key reaches its control or menu.
- A message written with Tab and Enter between the fields, a body of several lines, a file
  attached through the chooser by typing its path, a name picked in the address book by a
  double click, sent: it arrives in the mailbox with its lines broken where the screen broke
  them, and what the screen shows is what a full repaint draws.
- The server's icon, as the window manager reads it from the window's properties: idle when
  fresh, busy while a client is connected, idle again when it has left; a message box of
  its queue dialog over its window. Under twm and under openbox.
"""
import email
import email.policy
import os
import shutil
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gui_harness as h  # noqa: E402

h.skip_without_desktop()

SHOTS = os.environ.get("KORVO_SHOT_DIR", "")
LONG_LINE = ("This line is long enough to be broken once on the screen and once in the text "
             "that is sent, at the same word")


def read(path):
    with open(path, "rb") as f:
        return f.read()


class DesktopTest(unittest.TestCase):
    MANAGER = "twm"

    def setUp(self):
        if not shutil.which(self.MANAGER):
            self.skipTest(self.MANAGER + " is not installed")
        self.tree = h.Tree()
        self.wm = h.WindowManager(self.MANAGER)
        self.programs = []

    def tearDown(self):
        for p in self.programs:
            p.close()
        self.wm.close()
        self.tree.remove()

    def start(self, name):
        program = h.Program(self.tree, name)
        self.programs.append(program)
        return program

    def client_tree(self):
        t = self.tree
        t.write("win/KORVO.INI", h.crlf(
            "[_GLOBAL]\nMAILDIR=%s\n[_MAIL]\nUSERID=alice\n[_SMTP]\nPORT=%d\n"
            "[alice]\nMAILADDR=alice@localhost\nOPT_SIG=0\n"
            "[bob]\nFULLNAME=Bob B\nMAILADDR=bob@localhost\n" % (t.mail, t.port)))

    def key(self, *keys):
        for k in keys:
            h.xdo("key", k)

    def type(self, text):
        h.xdo("type", "--delay", "10", text)

    def focus_of(self, client):
        return client.dialog()["focus"]

    def wait_focus(self, client, control_id, what):
        h.wait_until(lambda: self.focus_of(client) == control_id, 10, what)

    def assert_screen_is_state(self, wid, name):
        """What the screen shows equals what a full repaint of the window draws."""
        before = h.settled_pixels(wid)
        # Unmapped and mapped again, the window is drawn anew from its state.
        h.xdo("windowunmap", "--sync", wid)
        h.xdo("windowmap", "--sync", wid)
        h.wait_until(lambda: "Normal" in h.x_property(wid, "WM_STATE"), 10, "the window back")
        after = h.settled_pixels(wid)
        if before != after and SHOTS:
            # Both looks, for whoever reads the failure.
            for label, data in (("shown", before), ("repainted", after)):
                h.save_pixels(wid, data, os.path.join(SHOTS, "%s_%s.png" % (name, label)))
        self.assertTrue(before == after, "%s: the screen differs from a full repaint" % name)

    def test_logon_and_the_main_window_by_keyboard_alone(self):
        self.client_tree()
        c = self.start("korvo1")
        c.wait_dialog("DLG_LOGON")
        logon = h.x_window("Logon")
        main = h.x_window("KORVO SMTP Client")
        # A dialog of the main window: kept above it, no taskbar entry of its own.
        self.assertIn("window id # 0x%x" % int(main),
                      h.x_property(logon, "WM_TRANSIENT_FOR").lower())
        self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", h.x_property(logon, "_NET_WM_WINDOW_TYPE"))
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", h.x_property(logon, "_NET_WM_STATE"))
        h.point_at(logon)
        self.wait_focus(c, 4020, "the focus in the User-ID box")

        # The User-ID list drops down under the whole box, not beside its arrow.
        combo = [x for x in c.dialog()["controls"] if x["id"] == 4020][0]
        before = h.root_windows()
        h.xdo("mousemove", "--window", logon, combo["x"] + combo["w"] - 6,
              combo["y"] + combo["h"] // 2)
        h.xdo("click", "1")
        dropped = h.wait_until(lambda: [g for k, g in h.root_windows().items()
                                        if k not in before], 10, "the drop-down list")[0]
        ox, oy = h.window_origin(logon)
        self.assertEqual(dropped[0], ox + combo["x"])
        self.assertGreaterEqual(dropped[1], oy + combo["y"] + combo["h"])
        self.assertGreaterEqual(dropped[2], combo["w"])
        self.key("Down", "Down", "Return")  # bob, the second user
        h.wait_until(lambda: all(k in before for k in h.root_windows()), 10, "the list closed")
        h.wait_until(lambda: [x["text"] for x in c.dialog()["controls"] if x["id"] in (4020, 4110)]
                     == ["bob", "Bob B"], 10, "bob chosen from the list")
        h.point_at(logon)
        # Tab visits every control and comes round; Shift+Tab goes back; each underlined
        # letter with Alt reaches the field after its label.
        for key, expected in (("Tab", 4110), ("Tab", 4120), ("Tab", 1), ("Tab", 2),
                              ("Tab", 4020), ("shift+Tab", 2), ("alt+f", 4110),
                              ("alt+r", 4120), ("alt+u", 4020)):
            self.key(key)
            self.wait_focus(c, expected, "%s to %d" % (key, expected))
        # A user typed into the box shows that user's values; typed changes are stored.
        self.key("ctrl+a", "BackSpace")
        self.type("alice")
        h.wait_until(lambda: [x["text"] for x in c.dialog()["controls"] if x["id"] == 4120]
                     == ["alice@localhost"], 10, "alice's return address")
        self.key("ctrl+a", "BackSpace")
        self.type("bob")
        h.wait_until(lambda: [x["text"] for x in c.dialog()["controls"] if x["id"] == 4110]
                     == ["Bob B"], 10, "bob's full name")
        self.key("alt+f", "ctrl+a")
        self.type("Robert B")
        self.key("Return")
        c.wait_no_dialog()
        self.assertEqual(self.tree.ini_value("bob", "FULLNAME"), "Robert B")
        self.assertEqual(self.tree.ini_value("bob", "MAILADDR"), "bob@localhost")

        # The console's scroll bar keeps the classic range the program never changes.
        self.assertEqual(c.main_window()["scroll"]["max"], 100)
        h.point_at(main)
        # The menu bar: drop-downs open with their letter and an item is picked by its own;
        # the items of the bar itself act at once.
        self.key("alt+f", "l")  # File > Logon...
        c.wait_dialog("DLG_LOGON")
        h.point_at(h.x_window("Logon"))
        self.key("Escape")
        c.wait_no_dialog()
        h.point_at(main)
        self.key("alt+q", "s")  # Queues > Show Queues
        h.wait_until(lambda: "outbound queue is empty" in self.tree.read("mail/SPOOL/SYSLOG.TXT"),
                     10, "the queue listing")
        self.key("alt+a")  # About...
        c.wait_dialog("DLG_ABOUT")
        h.point_at(h.x_window("About KORVO"))
        self.key("Return")
        c.wait_no_dialog()
        h.point_at(main)
        self.key("alt+c")  # Create_Msg...
        compose = h.x_window("Create Message")
        h.point_at(compose)
        self.key("alt+f", "c")  # the compose window's File > Cancel
        h.x_window_gone("Create Message")
        h.point_at(main)
        self.key("alt+f", "x")  # File > Exit
        self.assertEqual(c.proc.wait(15), 0)

    def test_a_message_written_attached_addressed_and_sent_by_a_user(self):
        self.client_tree()
        t = self.tree
        attached = t.path("notes.bin")
        with open(attached, "wb") as f:
            f.write(bytes(range(256)) * 2)
        c = self.start("korvo1")
        c.wait_dialog("DLG_LOGON")
        h.point_at(h.x_window("Logon"))
        self.key("Return")
        c.wait_no_dialog()
        h.point_at(h.x_window("KORVO SMTP Client"))
        self.key("alt+c")
        compose = h.x_window("Create Message")
        h.point_at(compose)
        h.wait_until(lambda: c.command("wfocus") == "9004", 10, "the focus in To")

        self.type("carol")
        self.key("Return")  # Enter moves on like Tab
        h.wait_until(lambda: c.command("wfocus") == "9006", 10, "the focus in CC")
        self.key("Tab", "Tab", "Tab")  # over the BCC: button and the BCC field
        self.type("Written by hand")
        self.key("Tab")
        h.wait_until(lambda: c.command("wfocus") == "9011", 10, "the focus in the body")
        self.type("Hello Bob,")
        self.key("Return")
        self.type(LONG_LINE)
        self.key("Return")
        self.type("Bye.")
        h.wait_until(lambda: c.query("wtext 9011").endswith("Bye."), 10, "the typed body")
        self.assert_screen_is_state(compose, "compose_typed")

        # The long line breaks on screen at the wrap column, short of the window's edge.
        shown = c.query("wlines 9011")
        self.assertEqual(shown[0], "Hello Bob,")
        self.assertGreater(len(shown), 3, shown)
        self.assertEqual(" ".join(shown[1:-1]), LONG_LINE)
        self.assertLessEqual(len(shown[1]), 72)
        self.assertGreater(len(shown[1] + " " + shown[2].split(" ")[0]), 72, shown)

        # Attach: Tab on to the button, Enter, and the path typed into the chooser.
        self.key("Tab", "Tab", "Tab")
        h.wait_until(lambda: c.command("wfocus") == "9015", 10, "the focus on Attach")
        self.key("Return")
        chooser = h.x_window("Attach File")
        h.point_at(chooser)
        self.key("ctrl+a")
        self.type(attached)
        self.key("Return")
        h.wait_until(lambda: attached in c.query("wtext 9014"), 10, "the attachments line")

        # The address book from the TO: button; a double click on a name is OK.
        h.xdo("mousemove", "--window", compose, 20, 38)  # over TO:, under the menu bar
        h.xdo("click", "1")
        book = c.wait_dialog("DLG_ADDRESS")
        listbox = [x for x in book["controls"] if x["id"] == 1013][0]
        self.assertEqual(listbox["items"][0], "\"Bob B\" <bob>")
        book_window = h.x_window("Address Book")
        h.xdo("mousemove", "--window", book_window, listbox["x"] + 30, listbox["y"] + 6)
        h.xdo("click", "--repeat", "2", "--delay", "80", "1")
        c.wait_no_dialog()
        h.wait_until(lambda: c.query("wtext 9004") == "\"Bob B\" <bob>", 10, "To from the book")
        self.assert_screen_is_state(compose, "compose_addressed")
        if SHOTS:
            h.save_shot(compose, os.path.join(SHOTS, "desktop_compose.png"))

        # Send, and Send Now in the send options.
        h.point_at(compose)
        self.key("alt+f", "s")
        c.wait_dialog("DLG_SEND")
        h.point_at(h.x_window("Send Message"))
        self.key("alt+n", "Return")
        mbox = t.path("mail/users/bob/main.mbx")
        h.wait_until(lambda: os.path.exists(mbox) and b"Bye." in read(mbox), 20,
                     "the message in bob's mailbox")
        raw = read(mbox)
        msg = email.message_from_bytes(raw[raw.find(b"Date:"):], policy=email.policy.compat32)
        self.assertEqual(msg["Subject"].strip(), "Written by hand")
        parts = msg.get_payload()
        text = parts[0].get_payload(decode=True).decode().replace("\r\n", "\n")
        # The sent text breaks where the screen broke it.
        self.assertEqual(text.split("\n")[:len(shown)], shown)
        self.assertEqual(parts[1].get_payload(decode=True), read(attached))

    def test_the_server_icon_follows_its_connections(self):
        server = self.start("korvod")
        wid = h.x_window("KORVO SMTP Server")
        self.assertIn("Iconic", h.x_property(wid, "WM_STATE"))

        def icon():
            text = h.x_property(wid, "_NET_WM_ICON", "32c")
            values = text.split("=", 1)[1].replace(" ", "").split(",") if "=" in text else []
            return tuple(int(v) for v in values if v.strip().isdigit())
        def pixmap():  # the icon of window managers that read WM_HINTS
            for line in h.x_property(wid, "WM_HINTS").splitlines():
                if "bitmap id # to use for icon" in line:
                    return line.split(":")[1].strip()
            return None
        idle = h.wait_until(icon, 10, "the icon property")
        idle_pixmap = h.wait_until(pixmap, 10, "the icon pixmap")
        self.assertEqual(idle[:2], (32, 32))
        self.assertEqual(len(idle), 2 + 32 * 32)
        self.assertEqual(server.main_window()["window_icon"], "WS_SMD")

        with socket.create_connection(("127.0.0.1", self.tree.port), timeout=10) as s:
            f = s.makefile("rb")
            self.assertTrue(f.readline().startswith(b"220"))
            busy = h.wait_until(lambda: (lambda i: i if i and i != idle else None)(icon()), 10,
                                "the busy icon")
            self.assertEqual(server.main_window()["window_icon"], "WS_SMD1")
            self.assertNotEqual(pixmap(), idle_pixmap)
            s.sendall(b"QUIT\r\n")
            self.assertTrue(f.readline().startswith(b"221"))
        h.wait_until(lambda: icon() == idle, 10, "the idle icon again")
        self.assertEqual(pixmap(), idle_pixmap)

        self.assertNotEqual(busy, idle)
        if self.MANAGER != "twm":
            return  # where openbox puts a message box is its own choice
        # Restored, Queues > Process Queues... on an empty spool: the box saying so opens
        # over the server's window, not in the middle of the screen.
        h.xdo("windowmap", wid)
        h.wait_until(lambda: "Normal" in h.x_property(wid, "WM_STATE"), 10,
                     "the window restored")
        self.wm.focus(wid)
        self.key("alt+q", "p")
        box = h.x_window("Queues")
        (bx, by), (bw, bh) = h.window_origin(box), h.window_size(box)
        (wx, wy), (ww, wh) = h.window_origin(wid), h.window_size(wid)
        self.assertTrue(wx <= bx + bw // 2 <= wx + ww and wy <= by + bh // 2 <= wy + wh,
                        ((bx, by, bw, bh), (wx, wy, ww, wh)))
        self.wm.focus(box)
        self.key("Return")
        h.x_window_gone("Queues")


class OpenboxDesktopTest(DesktopTest):
    """The server's icon under an EWMH manager, which shows _NET_WM_ICON rather than the
    pixmap of WM_HINTS."""
    MANAGER = "openbox"
    test_logon_and_the_main_window_by_keyboard_alone = None
    test_a_message_written_attached_addressed_and_sent_by_a_user = None


if __name__ == "__main__":
    unittest.main()
