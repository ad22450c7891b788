// The headless window back end beyond dialogs: message boxes (script, default button,
// record, standard error), dropped files, the file chooser, geometry and scroll bar state,
// painting on demand, and the choice of back end.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/platform/event_fixture.h"

using namespace plat;
using korvo_test::EventTest;

// These tests drive the headless back end through the ordinary window calls and check what it
// records, returns or sends to a window procedure. Scripted answers must be queued before the call
// that asks for them, because each call takes one and falls back to a fixed result when none is
// left. Messages show up either in the recorder's log, read with params(), or in a handler the
// test passes in. The last test also changes the process environment, so the order of saving,
// selecting and restoring matters there.
TEST_F(EventTest, MessageBoxAnswersByScriptOrDefaultButton) {
    struct Case {
        UINT style;
        int answer;
    };
    // The low bits of the style choose the set of buttons, and 0x100 or 0x200 moves the default to
    // the second or third of them. MB_YESNO | 0x100 therefore answers No, while the icon bits have
    // no effect on the answer.
    const Case defaults[] = {
        {MB_OK | MB_ICONSTOP, IDOK},
        {MB_OKCANCEL, IDOK},
        {MB_YESNO, IDYES},
        {MB_YESNOCANCEL, IDYES},
        {MB_YESNO | 0x100, IDNO},            // MB_DEFBUTTON2
        {MB_YESNOCANCEL | 0x200, IDCANCEL},  // MB_DEFBUTTON3
        {0x0005, IDRETRY},                   // MB_RETRYCANCEL
    };
    HWND w = recorder();
    // Message boxes also write to standard error; the capture has to span all of them so their
    // text can be checked below.
    testing::internal::CaptureStderr();
    for (const Case& c : defaults)
        EXPECT_EQ(message_box(w, "text", "KORVOD", c.style), c.answer);
    headless::push_message_box_answer(IDNO);
    EXPECT_EQ(message_box(w, "Delete the entry?", "Queue", MB_YESNO), IDNO);
    EXPECT_EQ(message_box(w, "again", "Queue", MB_YESNO), IDYES);  // script used up
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Queue: Delete the entry?"), std::string::npos);
    const auto& boxes = headless::message_boxes();
    // Boxes are recorded in call order, scripted or not: the seven defaults take indexes 0 to 6,
    // so the scripted "Queue" box is at 7 and the total is 9.
    ASSERT_EQ(boxes.size(), std::size(defaults) + 2);
    EXPECT_EQ(boxes[std::size(defaults)].owner, w);
    EXPECT_EQ(boxes[std::size(defaults)].caption, "Queue");
    EXPECT_EQ(boxes[std::size(defaults)].style, MB_YESNO);
}

TEST_F(EventTest, DroppedFilesReachOnlyWindowsThatAcceptThem) {
    std::vector<std::string> got;
    // The message carries only a handle in its WPARAM, so the handler fetches the names while it
    // is handling the message.
    HWND w = recorder("COMPOSE", [&](HWND, UINT m, WPARAM wp) {
        if (m == WM_DROPFILES) got = dropped_files(wp);
    });
    // A new window does not accept files, so this drop must produce no message at all.
    headless::drop_files(w, {"/tmp/a.txt"});
    drain();
    EXPECT_TRUE(params(WM_DROPFILES).empty());
    drag_accept_files(w, true);
    headless::drop_files(w, {"/tmp/a.txt", "/tmp/b c.txt"});
    drain();
    EXPECT_EQ(got, (std::vector<std::string>{"/tmp/a.txt", "/tmp/b c.txt"}));
    // A handle that belongs to no drop gives an empty list.
    EXPECT_TRUE(dropped_files(12345).empty());
}

TEST_F(EventTest, FileChooserAnswersByScriptElseCancels) {
    HWND w = recorder();
    OpenFileRequest request{"Attach File", "All Files (*.*)|*.*", "C:\\MAIL"};
    headless::push_file_chooser_answer(std::string("C:\\MAIL\\NOTE.TXT"));
    // A scripted nullopt is a user's Cancel. The third call below finds the script empty and
    // returns the same, so a caller can't tell the two apart.
    headless::push_file_chooser_answer(std::nullopt);
    EXPECT_EQ(get_open_file_name(w, request), std::optional<std::string>("C:\\MAIL\\NOTE.TXT"));
    EXPECT_EQ(get_open_file_name(w, request), std::nullopt);
    EXPECT_EQ(get_open_file_name(w, request), std::nullopt);
}

TEST_F(EventTest, GeometryScrollBarAndShowState) {
    std::vector<LPARAM> sizes;
    WindowSpec desc;
    desc.class_name = "CONSOLE";
    desc.width = 640;
    desc.height = 480;
    // The test supplies its own procedure because it needs the LPARAM of WM_SIZE, which packs the
    // new width and height.
    desc.proc = [&](HWND, UINT m, WPARAM, LPARAM lp) -> LRESULT {
        if (m == WM_SIZE) sizes.push_back(lp);
        return 0;
    };
    HWND w = create_window(desc);
    // The client area has the full requested height: nothing is taken off for a frame or caption.
    EXPECT_EQ(get_client_rect(w).bottom, 480);
    move_window(w, 10, 20, 300, 200, true);
    move_window(w, 30, 40, 300, 200, true);  // moved, not resized: no WM_SIZE
    // The single entry also shows that creating the window sent no WM_SIZE to the procedure.
    EXPECT_EQ(sizes, (std::vector<LPARAM>{make_lparam(300, 200)}));
    EXPECT_EQ(get_window_rect(w).left, 30);
    EXPECT_EQ(begin_paint(w)->client_height(), 200);

    // Until the program sets a range, the scroll bar has the classic 0..100.
    set_scroll_pos(w, 130, true);
    // A position outside the range is clamped, not refused: 130 becomes 100 here, and -3 becomes 0
    // further down.
    EXPECT_EQ(get_scroll_pos(w), 100);
    set_scroll_range(w, 0, 90, false);
    set_scroll_pos(w, 120, true);
    EXPECT_EQ(get_scroll_pos(w), 90);
    set_scroll_range(w, 0, 40, false);  // a shrinking range pulls the position in
    EXPECT_EQ(get_scroll_pos(w), 40);
    set_scroll_pos(w, -3, true);
    EXPECT_EQ(get_scroll_pos(w), 0);

    show_window(w, SW_SHOWMINNOACTIVE);
    EXPECT_TRUE(is_iconic(w));
    show_window(w, SW_RESTORE);
    EXPECT_FALSE(is_iconic(w));
}

TEST_F(EventTest, UpdateWindowPaintsOnlyWhenInvalid) {
    HWND w = recorder();
    // Nothing is invalid yet, so this must not paint.
    update_window(w);
    EXPECT_TRUE(params(WM_PAINT).empty());
    invalidate(w, true);
    update_window(w);
    // The first update has already painted and left the window valid, so this one adds no second
    // WM_PAINT. No message loop runs in between: update_window delivers the paint itself.
    update_window(w);
    EXPECT_EQ(params(WM_PAINT).size(), 1u);
}

TEST_F(EventTest, HeadlessUnlessADisplayIsThereAndWanted) {
    struct Case {
        const char* display;
        const char* ui;
    };
    // The GUI back end may or may not be built in; every one of these must be headless.
    const Case cases[] = {{nullptr, nullptr}, {"", nullptr}, {":99", "headless"}};
    const char* saved_display = std::getenv("DISPLAY");
    // The value is copied because changing the environment may invalidate the pointer from getenv.
    // After the loop saved_display serves only to tell whether the variable was set.
    std::string display_copy = saved_display ? saved_display : "";
    for (const Case& c : cases) {
        c.display ? ::setenv("DISPLAY", c.display, 1) : ::unsetenv("DISPLAY");
        c.ui ? ::setenv("KORVO_UI", c.ui, 1) : ::unsetenv("KORVO_UI");
        // The choice is made anew for each case, so it has to follow the changes to both
        // variables.
        select_backend();
        EXPECT_FALSE(gui_active());
        EXPECT_STREQ(backend().name(), "headless");
    }
    // A DISPLAY that was unset before is unset again, not left as an empty string.
    saved_display ? ::setenv("DISPLAY", display_copy.c_str(), 1) : ::unsetenv("DISPLAY");
    ::unsetenv("KORVO_UI");
    install_backend(nullptr);
}
