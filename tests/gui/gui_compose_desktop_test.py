"""The compose window on a desktop, under twm and under openbox (an EWMH manager), driven by
real keys and mouse (xdotool) and the real clipboard (xclip); the control channel only reads
state.

- Text in any language typed and pasted into Subject and body arrives as written: Python's
  email decodes the delivered message to the same characters.
- Cancel and the manager's close box with text ask "Discard this message?": No (and Escape)
  keeps the window and its text, Yes discards it.
- A paste larger than the body's limit is refused whole with a message; one that fits is
  taken whole (no silent cut at 32 KB).
- 日本 in a field is drawn from a font that has it, not as the boxes of missing glyphs.
- Every control by keyboard: Tab over the address buttons as they stand, their Alt keys,
  and the address book driven by arrows, Space and Enter (OK).
- Made smaller than its minimum, the window stops at the minimum of its size hints (it never
  moves or resizes itself), then resizes and maximises.
"""
import email
import email.policy
import mailbox
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gui_harness as h  # noqa: E402

h.skip_without_desktop()
if not shutil.which("xclip"):
    print("skipped: not installed: xclip")
    raise SystemExit(h.SKIP)

SUBJECT_TYPED = "Grüße 日本 ✓"
SUBJECT_PASTED = " – Ærø ñ"
BODY_TYPED = "Liebe Grüße, 日本語"
BODY_PASTED = "Pasted: é ü ß 日本 ✓\nzweite Zeile"


class Clipboard:
    """The CLIPBOARD selection held by xclip until the test is done with it."""

    def __init__(self, text):
        self.proc = subprocess.Popen(["xclip", "-selection", "clipboard", "-quiet", "-i"],
                                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.proc.stdin.write(text.encode())
        self.proc.stdin.close()
        h.wait_until(lambda: subprocess.run(["xclip", "-selection", "clipboard", "-o"],
                                            capture_output=True).stdout[:64]
                     == text.encode()[:64], 10, "the clipboard")

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(10)


class ComposeOnTwm(unittest.TestCase):
    MANAGER = "twm"

    def setUp(self):
        if not shutil.which(self.MANAGER):
            self.skipTest(self.MANAGER + " is not installed")
        self.tree = h.Tree()
        t = self.tree
        t.write("win/KORVO.INI", h.crlf(
            "[_GLOBAL]\nMAILDIR=%s\n[_MAIL]\nUSERID=alice\n[_SMTP]\nPORT=%d\nMAXSIZE=1000000\n"
            "[alice]\nMAILADDR=alice@localhost\nOPT_SIG=0\nOPT_SENDPROMPT=0\n"
            "[bob]\nMAILADDR=bob@localhost\n" % (t.mail, t.port)))
        self.wm = h.WindowManager(self.MANAGER)
        self.clipboards = []
        self.client = h.Program(t, "korvo1")

    def tearDown(self):
        self.client.close()
        for c in self.clipboards:
            c.close()
        self.wm.close()
        self.tree.remove()

    def key(self, *keys):
        for k in keys:
            h.xdo("key", k)

    def type(self, text):
        # Slow enough for characters that xdotool types through a key it maps for them.
        h.xdo("type", "--delay", "60", text)

    def paste(self, text):
        self.clipboards.append(Clipboard(text))
        self.key("ctrl+v")

    def focus_field(self, control_id):
        h.wait_until(lambda: self.client.command("wfocus") == str(control_id), 10,
                     "the focus in %d" % control_id)

    def open_compose(self):
        c = self.client
        c.wait_dialog("DLG_LOGON")
        self.wm.focus(h.x_window("Logon", 30))
        self.key("Return")
        c.wait_no_dialog()
        main = h.x_window("KORVO SMTP Client")
        self.wm.focus(main)
        self.key("alt+c")
        compose = h.x_window("Create Message")
        self.windows = {main, compose}
        self.wm.focus(compose)
        self.focus_field(9004)
        return compose

    def text(self, control_id):
        return self.client.query("wtext %d" % control_id)

    def box_window(self, caption):
        """The managed window of an open message box (its caption may be a window's title)."""
        for wid in h.xdo("search", "--name", "^%s$" % caption).split():
            if "Normal" in h.x_property(wid, "WM_STATE") and wid not in self.windows:
                return wid
        return None

    def answer_box(self, text, caption, keys):
        h.wait_until(lambda: self.client.query("dialog")["message_box"] == text, 10,
                     "the box " + text)
        box = h.wait_until(lambda: self.box_window(caption), 10, "the box's window")
        self.wm.focus(box)
        self.key(*keys)
        h.wait_until(lambda: self.client.query("dialog")["message_box"] is None, 10,
                     "the box answered")

    def test_text_in_any_language_typed_and_pasted_arrives_as_written(self):
        compose = self.open_compose()
        self.type("bob")
        self.key("Return", "Return", "Return")  # Enter moves on field by field
        self.focus_field(9010)
        self.type(SUBJECT_TYPED)
        h.wait_until(lambda: self.text(9010) == SUBJECT_TYPED, 10, "the subject typed")
        self.paste(SUBJECT_PASTED)
        h.wait_until(lambda: self.text(9010) == SUBJECT_TYPED + SUBJECT_PASTED, 10,
                     "the subject typed and pasted")
        self.key("Tab")
        self.focus_field(9011)
        self.type(BODY_TYPED)
        h.wait_until(lambda: self.text(9011) == BODY_TYPED, 10, "the body typed")
        self.key("Return")
        self.paste(BODY_PASTED)
        h.wait_until(lambda: self.text(9011).replace("\r\n", "\n")
                     == BODY_TYPED + "\n" + BODY_PASTED, 10, "the body typed and pasted")
        self.wm.focus(compose)
        self.key("alt+f", "s")
        path = self.tree.path("mail/users/bob/main.mbx")
        h.wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, 20,
                     "the message in bob's mailbox")
        box = mailbox.mbox(path, create=False)
        messages = [email.message_from_bytes(m.as_bytes(), policy=email.policy.default)
                    for m in box]
        box.close()
        self.assertEqual(len(messages), 1)
        msg = messages[0]
        self.assertEqual(msg["Subject"], SUBJECT_TYPED + SUBJECT_PASTED)
        self.assertEqual(msg.get_content_charset(), "utf-8")
        self.assertEqual(msg.get_content().replace("\r\n", "\n"),
                         BODY_TYPED + "\n" + BODY_PASTED + "\n")

    def test_cancel_and_close_with_text_ask_first(self):
        compose = self.open_compose()
        self.type("bob")
        self.key("Return", "Return", "Return")  # Enter moves on field by field
        self.focus_field(9010)
        self.type("Entwurf ü")
        # File > Cancel, the Cancel button and the manager's close (Alt+F4 in both, which
        # asks the window to close): No, its default Enter, and Escape keep it all.
        for ask, answer in ((("Tab", "Tab", "Tab", "Return"), ("Return",)),
                            (("alt+f", "c"), ("Escape",)), (("alt+f", "c"), ("alt+n",)),
                            (("alt+F4",), ("Escape",))):
            with self.subTest(ask=ask, answer=answer):
                self.wm.focus(compose)
                if ask[0] == "Tab":  # from the subject on over body and Send to Cancel
                    self.key("Tab")
                    self.focus_field(9011)
                    self.key("Tab")
                    self.focus_field(9012)
                    ask = ("Tab", "Return")
                self.key(*ask)
                self.answer_box("Discard this message?", "Create Message", answer)
                self.assertEqual(self.text(9010), "Entwurf ü")
                self.assertEqual(self.text(9004), "bob")
        self.wm.focus(compose)
        self.key("alt+f", "c")
        self.answer_box("Discard this message?", "Create Message", ("alt+y",))
        h.x_window_gone("Create Message")
        self.assertTrue(h.x_window("KORVO SMTP Client"))

    def test_a_paste_too_large_is_refused_whole_and_one_that_fits_is_taken_whole(self):
        compose = self.open_compose()
        self.key("Return", "Return", "Return", "Return")
        self.focus_field(9011)
        line = "0123456789 abcdefghij ABCDEFGHIJ 0123456789 abcdefghij ABCDEFGHIJ 01234\n"
        large = line * (656 * 1024 // len(line))  # 656 KB: once fits under 1000000
        self.paste(large)
        h.wait_until(lambda: len(self.text(9011)) >= len(large), 60, "the whole paste")
        self.assertEqual(self.text(9011).replace("\r\n", "\n"), large)
        self.paste(large)  # twice would pass the limit
        h.wait_until(lambda: (self.client.query("dialog")["message_box"] or "").startswith(
            "The text does not fit in the message"), 20, "the refusal")
        text = self.client.query("dialog")["message_box"]
        self.assertIn("at most 1000000 characters", text)
        self.answer_box(text, "KORVO SMTP Client", ("Return",))
        self.assertEqual(self.text(9011).replace("\r\n", "\n"), large)

    def test_every_field_and_the_address_book_by_keyboard(self):
        compose = self.open_compose()
        c = self.client
        # Tab walks the controls as they stand: each address button before its field.
        for key, expected in (("shift+Tab", 9005), ("Tab", 9004), ("Tab", 9007), ("Tab", 9006),
                              ("Tab", 9009), ("Tab", 9008), ("Tab", 9010), ("shift+Tab", 9008)):
            self.key(key)
            self.focus_field(expected)
        # Alt with the underlined letter of each address button opens the book for its field;
        # in the book the arrows and Space choose an entry and Enter is OK.
        for key, field in (("alt+t", 9004), ("alt+c", 9006), ("alt+b", 9008)):
            with self.subTest(key=key):
                self.wm.focus(compose)
                self.key(key)
                book = c.wait_dialog("DLG_ADDRESS")
                items = h.wait_until(lambda: [x for x in c.dialog()["controls"]
                                              if x["id"] == 1013 and x["items"]], 10,
                                     "the entries")[0]["items"]
                self.wm.focus(h.x_window("Address Book"))
                for _ in range(12):
                    if c.dialog()["focus"] == 1013:
                        break
                    self.key("Tab")
                h.wait_until(lambda: c.dialog()["focus"] == 1013, 10, "the focus in the list")
                self.key("Down", "space")
                chosen = h.wait_until(lambda: [x["selected"] for x in c.dialog()["controls"]
                                               if x["id"] == 1013 and x["selected"]], 10,
                                      "an entry chosen by Space")[0]
                self.assertEqual(len(chosen), 1)
                self.key("Return")
                c.wait_no_dialog()
                self.assertEqual(self.text(field), items[chosen[0]])
                self.assertEqual(book["template"], "DLG_ADDRESS")
        # The menu bar's AddrBook.... answers to its letter too.
        self.wm.focus(compose)
        self.key("alt+a")
        c.wait_dialog("DLG_ADDRESS")
        self.wm.focus(h.x_window("Address Book"))
        self.key("Escape")
        c.wait_no_dialog()

    def test_japanese_is_drawn_from_a_font_that_has_it(self):
        compose = self.open_compose()
        shots = os.environ.get("KORVO_SHOT_DIR", "")

        def shown(text):
            self.client.command("wset 9010 " + text)
            h.wait_until(lambda: self.text(9010) == text, 10, "the subject set")
            return h.settled_pixels(compose)
        japanese = shown("日本")
        if shots:
            h.save_shot(compose, os.path.join(shots, "compose_japanese_%s.png" % self.MANAGER))
        # Two characters no installed font has: what missing glyphs look like.
        missing = shown("\U000f0001\U000f0002")
        self.assertNotEqual(japanese, missing, "日本 drawn as the boxes of missing glyphs")
        self.assertEqual(shown("日本"), japanese)

    def hints(self, wid):
        """The (minimum, maximum) sizes of the window's WM_NORMAL_HINTS (None when absent)."""
        found = {"minimum": None, "maximum": None}
        for line in h.x_property(wid, "WM_NORMAL_HINTS").splitlines():
            for kind in found:
                if "specified %s size:" % kind in line:
                    w, _, hh = line.split(":")[1].strip().partition(" by ")
                    found[kind] = (int(w), int(hh))
        return found["minimum"], found["maximum"]

    def test_smaller_than_the_minimum_then_resized_and_maximised(self):
        compose = self.open_compose()
        minimum, maximum = self.hints(compose)
        self.assertIsNotNone(minimum)
        self.assertIsNone(maximum)
        w, hh = h.window_size(compose)
        ox, oy = h.window_origin(compose)
        if self.MANAGER == "openbox":
            # Alt and the right button drag the nearest corner, far past the minimum.
            h.xdo("mousemove", ox + w - 4, oy + hh - 4)
            h.xdo("keydown", "alt")
            h.xdo("mousedown", "3")
            for step in range(1, 11):
                h.xdo("mousemove", ox + w - 4 - 40 * step, oy + hh - 4 - 30 * step)
            h.xdo("mouseup", "3")
            h.xdo("keyup", "alt")
            h.wait_until(lambda: h.window_size(compose) == minimum, 10, "the drag at the minimum")
        else:
            # twm holds the server while the user drags, so no test input gets through; a
            # request for a smaller size goes through the manager instead (twm grants it).
            h.xdo("windowsize", compose, 200, 150)
            h.wait_until(lambda: h.window_size(compose) == (200, 150), 10, "the small size")
            # The window was not moved or resized back by the program itself.
            self.assertEqual(h.window_origin(compose), (ox, oy))
        self.assertEqual(self.hints(compose), (minimum, None))
        # Still resizable and maximisable.
        h.xdo("windowsize", compose, 700, 500)
        h.wait_until(lambda: h.window_size(compose) == (700, 500), 10, "the larger size")
        self.assertEqual(self.hints(compose), (minimum, None))
        if self.MANAGER == "openbox":
            x, y = h.window_origin(compose)
            h.xdo("mousemove", x + 100, y - 8)  # the title bar: a double click maximises
            h.xdo("click", "--repeat", "2", "--delay", "80", "1")
            h.wait_until(lambda: "MAXIMIZED_HORZ" in h.x_property(compose, "_NET_WM_STATE"),
                         10, "the window maximised")
            allowed = h.x_property(compose, "_NET_WM_ALLOWED_ACTIONS")
            self.assertIn("_NET_WM_ACTION_RESIZE", allowed)
        else:
            h.point_at(compose)
            h.xdo("keydown", "alt")
            h.xdo("click", "2")  # twm's full zoom
            h.xdo("keyup", "alt")
        h.wait_until(lambda: h.window_size(compose)[0] > 900, 10, "the window maximised")
        self.assertEqual(self.hints(compose), (minimum, None))


class ComposeOnOpenbox(ComposeOnTwm):
    MANAGER = "openbox"


if __name__ == "__main__":
    unittest.main()
