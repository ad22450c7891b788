// The control model: child controls of an ordinary window (the compose window's kind),
// list and combo boxes (sorting, selection kept across inserts and deletes, multiple
// selection), numbers read from edits, and the edit commands with the clipboard.
#include <gtest/gtest.h>

#include <climits>

#include "tests/platform/event_fixture.h"

using namespace plat;
using korvo_test::EventTest;

namespace {

// Each test opens a window with recorder(), hangs controls on it with add() and then works on them
// by handle or by window and item id, the way a dialog procedure does. Text, list contents and
// selections are read back through the same public calls, so no display is needed. Within a test
// the steps build on each other: an expectation often depends on the text, selection or clipboard
// left by the lines before it.
constexpr UINT kLbsSort = 0x0002, kLbsMultiple = 0x0008, kCbsSort = 0x0100;

class ControlTest : public EventTest {
  protected:
    // The returned handle is needed for focus and edit commands; the list tests ignore it and
    // address the control by its id.
    HWND add(HWND parent, const std::string& kind, int id, UINT style = 0,
             const std::string& text = "") {
        ControlSpec desc;
        desc.kind = kind;
        desc.id = id;
        desc.style = style;
        desc.text = text;
        return create_control(parent, desc);
    }
};

}  // namespace

TEST_F(ControlTest, ChildControlsAreItemsOfTheirWindow) {
    HWND w = recorder();
    HWND to = add(w, "EDIT", 201, 0, "bob@remote.test");
    HWND send = add(w, "BUTTON", 202, 0, "&Send");
    ASSERT_NE(to, 0u);
    EXPECT_EQ(get_dlg_item(w, 201), to);
    EXPECT_EQ(get_dlg_ctrl_id(send), 202);
    EXPECT_EQ(get_dlg_item_text(w, 201), "bob@remote.test");
    set_window_text(to, "carol");  // the control's text is its window's text
    EXPECT_EQ(get_dlg_item_text(w, 201), "carol");
    EXPECT_EQ(find_window("EDIT"), 0u);  // controls are no top-level windows
    // The control gets the focus here so that destroying its parent has a focus to clear.
    set_focus(to);
    EXPECT_EQ(get_focus(), to);
    // Destroying the window takes its controls along: the handle goes dead, the focus falls back
    // to none, and a lookup by id yields empty text.
    destroy_window(w);
    EXPECT_FALSE(is_window(to));
    EXPECT_EQ(get_focus(), 0u);
    EXPECT_EQ(get_dlg_item_text(w, 201), "");
}

TEST_F(ControlTest, ListBoxesKeepOrderSelectionAndSorting) {
    HWND w = recorder();
    add(w, "LISTBOX", 1);
    add(w, "LISTBOX", 2, kLbsSort);
    add(w, "COMBOBOX", 3, kCbsSort);
    for (const char* name : {"carol", "Alice", "bob"}) {
        list_add(w, 1, name);
        list_add(w, 2, name);
        list_add(w, 3, name);
    }
    EXPECT_EQ(list_text(w, 1, 0), "carol");
    EXPECT_EQ(list_text(w, 2, 0), "Alice");  // sorted without case
    EXPECT_EQ(list_text(w, 2, 2), "carol");
    EXPECT_EQ(list_count(w, 2), 3);
    // Three items have indexes 0 to 2, so index 3 is just past the end and reads as empty.
    EXPECT_EQ(list_text(w, 2, 3), "");

    list_set_selection(w, 2, 1);            // "bob"
    // The result is the insertion index. Ignoring case, "aaron" sorts before "Alice" and lands at
    // 0, which moves "bob" from 1 to 2; a plain byte comparison would put it after "Alice".
    EXPECT_EQ(list_add(w, 2, "aaron"), 0);  // inserted before: selection follows "bob"
    EXPECT_EQ(list_text(w, 2, list_selection(w, 2)), "bob");
    list_delete(w, 2, 0);
    EXPECT_EQ(list_text(w, 2, list_selection(w, 2)), "bob");
    // Deleting the selected item itself leaves no selection (-1) instead of passing it to a
    // neighbour.
    list_delete(w, 2, list_selection(w, 2));
    EXPECT_EQ(list_selection(w, 2), -1);
    list_set_selection(w, 2, 99);
    EXPECT_EQ(list_selection(w, 2), -1);

    list_set_selection(w, 3, 2);  // a combo box shows its selection as its text
    EXPECT_EQ(get_dlg_item_text(w, 3), "carol");
    list_reset(w, 1);
    EXPECT_EQ(list_count(w, 1), 0);
    EXPECT_EQ(list_add(w, 99, "x"), -1);  // no such control
}

TEST_F(ControlTest, MultipleSelectionListReportsEverySelectedItem) {
    HWND w = recorder();
    add(w, "LISTBOX", 1, kLbsMultiple);
    for (const char* name : {"a", "b", "c", "d"})
        list_add(w, 1, name);
    list_set_selected(w, 1, 1, true);
    list_set_selected(w, 1, 3, true);
    EXPECT_EQ(list_selections(w, 1), (std::vector<int>{1, 3}));
    // The selected state belongs to the item, not the position: without "a", the selected "b" and
    // "d" move from 1 and 3 to 0 and 2.
    list_delete(w, 1, 0);
    EXPECT_EQ(list_selections(w, 1), (std::vector<int>{0, 2}));
    list_set_selected(w, 1, -1, false);  // all at once
    EXPECT_TRUE(list_selections(w, 1).empty());
}

TEST_F(ControlTest, NumbersFromEdits) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // Blanks around the number and one sign are accepted, but the rest must be digits and fit an
    // int. The limits are uneven: 2147483648 fails while -2147483648 passes. The last text would
    // overflow 64 bits as well.
    const Case cases[] = {
        {"25", true, 25},
        {"  30 ", true, 30},
        {"-5", true, -5},
        {"+7", true, 7},
        {"", false, 0},
        {"12abc", false, 0},
        {"-", false, 0},
        {"2147483647", true, INT_MAX},
        {"2147483648", false, 0},
        {"-2147483648", true, INT_MIN},
        {"99999999999999999999", false, 0},
    };
    HWND w = recorder();
    add(w, "EDIT", 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        set_dlg_item_text(w, 5, c.text);
        // Starting from the opposite of the expected flag makes the check fail if the call never
        // writes it. The flag matters because a failed read returns 0, which could also be a real
        // value.
        bool ok = !c.ok;
        EXPECT_EQ(get_dlg_item_int(w, 5, &ok), c.value);
        EXPECT_EQ(ok, c.ok);
    }
}

TEST_F(ControlTest, EditCommandsWorkOnTheSelectionAndTheClipboard) {
    HWND w = recorder();
    HWND edit = add(w, "EDIT", 5, 0, "Hello world");
    // Positions count from 0, the end is exclusive and -1 means the end of the text, so this
    // selects 6 to 11.
    edit_set_selection(edit, 6, -1);  // "world"
    send_message(edit, WM_COPY, 0, 0);
    EXPECT_EQ(clipboard_text(), "world");
    EXPECT_EQ(get_window_text(edit), "Hello world");
    edit_set_selection(edit, 0, 5);
    send_message(edit, WM_CUT, 0, 0);
    EXPECT_EQ(clipboard_text(), "Hello");
    EXPECT_EQ(get_window_text(edit), " world");
    // Undo brings back the text but leaves "Hello" on the clipboard, which the paste below relies
    // on.
    send_message(edit, WM_UNDO, 0, 0);
    EXPECT_EQ(get_window_text(edit), "Hello world");
    // Equal start and end make a bare caret, here after the 11th character, so the paste inserts
    // without replacing anything.
    edit_set_selection(edit, 11, 11);
    send_message(edit, WM_PASTE, 0, 0);
    EXPECT_EQ(get_window_text(edit), "Hello worldHello");
    // The range 0 to 6 includes the blank after "Hello", hence the blank in the replacement.
    edit_set_selection(edit, 0, 6);
    edit_replace_selection(edit, "Bye ");
    EXPECT_EQ(get_window_text(edit), "Bye worldHello");
    edit_set_selection(edit, 50, 99);  // past the end: nothing selected, nothing cleared
    send_message(edit, WM_CLEAR, 0, 0);
    EXPECT_EQ(get_window_text(edit), "Bye worldHello");
}
