// The console table and its view: the 90-line limit, the scroll codes, and how each new
// line moves the view (a posted SB_LINEDOWN or a repaint) given the visible lines of the
// last paint.
#include <gtest/gtest.h>

#include <string>

#include "common/config.h"
#include "common/console.h"
#include "common/log.h"
#include "platform/backend.h"
#include "platform/event.h"
#include "platform/ui.h"
#include "tests/support/support.h"

namespace {

using korvo::console;

// A main window whose procedure is the console's, 10 lines high (headless text height 16).
class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::reset_event_layer();
        tree.load("NSD");
        korvo::console_clear();
        console = korvo::Console{};
        plat::WindowSpec desc;
        desc.class_name = "KORVOTEST";
        desc.proc = [](plat::HWND h, plat::UINT m, plat::WPARAM w,
                       plat::LPARAM l) -> plat::LRESULT {
            if (m == plat::WM_PAINT) korvo::console_paint(h);
            if (m == plat::WM_VSCROLL)
                korvo::console_scroll(h, static_cast<int>(w),
                                      plat::loword(static_cast<std::uintptr_t>(l)));
            return 0;
        };
        window = plat::create_window(desc);
        plat::set_main_window(window);
        plat::move_window(window, 0, 0, 400, 160, false);
        plat::show_window(window, plat::SW_SHOWNORMAL);
    }
    void TearDown() override {
        korvo::console_clear();
        plat::reset_event_layer();
    }
    void drain() {
        while (plat::pump_once(0)) {
        }
    }
    void add_lines(int n, int from = 0) {
        for (int i = 0; i < n; ++i) {
            korvo::log_line(window, "line %d", from + i);
            drain();
        }
    }
    void fill(int n) {
        for (int i = 0; i < n; ++i)
            console.lines.push_back("l" + std::to_string(i));
    }
    korvo_test::MailTree tree;
    plat::HWND window = 0;
};

TEST_F(ConsoleTest, TheNinetyFirstLineDropsTheOldest) {
    add_lines(91);
    ASSERT_EQ(console.lines.size(), 90u);
    EXPECT_EQ(console.lines.front(), "line 1");
    EXPECT_EQ(console.lines.back(), "line 90");
}

TEST_F(ConsoleTest, EachNewLineBeyondTheWindowMovesTheViewByOne) {
    korvo::console_paint(window);  // visible lines: 160 / 16
    ASSERT_EQ(console.visible_lines, 10);
    add_lines(10);
    EXPECT_EQ(console.top, 0);
    add_lines(3, 10);
    EXPECT_EQ(console.top, 3);
    // Scrolled up by more than a screen, a new line still moves the view by exactly one.
    korvo::console_scroll(window, plat::SB_THUMBPOSITION, 0);
    add_lines(13, 13);
    EXPECT_EQ(console.top, 13);
}

TEST_F(ConsoleTest, BeforeTheFirstPaintEveryLineMovesTheView) {
    // A program that starts minimised has never painted: visible lines are 0.
    plat::show_window(window, plat::SW_SHOWMINNOACTIVE);
    add_lines(5);
    EXPECT_EQ(console.top, 4);  // the newest line is the only one at the top
}

TEST_F(ConsoleTest, ScrollCodes) {
    struct Case {
        int lines, top, code, position, want;
    };
    const Case cases[] = {
        {30, 0, plat::SB_LINEUP, 0, 0},
        {30, 5, plat::SB_LINEUP, 0, 4},
        {30, 28, plat::SB_LINEDOWN, 0, 29},
        {30, 29, plat::SB_LINEDOWN, 0, 29},
        {30, 15, plat::SB_PAGEUP, 0, 5},
        {30, 10, plat::SB_PAGEUP, 0, 0},
        {30, 5, plat::SB_PAGEDOWN, 0, 15},
        {30, 20, plat::SB_PAGEDOWN, 0, 30},
        {30, 0, plat::SB_THUMBPOSITION, 12, 12},
        {30, 0, plat::SB_THUMBPOSITION, 99, 30},
        {30, 7, 8, 0, 7},  // SB_ENDSCROLL and others: no change
    };
    for (const Case& c : cases) {
        korvo::console_clear();
        fill(c.lines);
        console.top = c.top;
        korvo::console_scroll(window, c.code, c.position);
        EXPECT_EQ(console.top, c.want) << "code " << c.code << " from " << c.top;
    }
}

// Made taller (maximised), the window fills with the newest lines; made smaller, it keeps
// its top line as before.
TEST_F(ConsoleTest, AWindowMadeTallerFillsWithTheNewestLines) {
    korvo::console_paint(window);
    add_lines(30);
    ASSERT_EQ(console.top, 20);
    plat::move_window(window, 0, 0, 400, 640, false);  // 40 lines
    korvo::console_paint(window);
    EXPECT_EQ(console.top, 0);
    plat::move_window(window, 0, 0, 400, 320, false);  // 20 lines
    korvo::console_paint(window);
    EXPECT_EQ(console.top, 0);
    add_lines(5, 30);  // each a line further down
    EXPECT_EQ(console.top, 5);
    plat::move_window(window, 0, 0, 400, 512, false);  // 32 lines: the 32 newest of 35
    korvo::console_paint(window);
    EXPECT_EQ(console.top, 3);
    EXPECT_EQ(plat::get_scroll_pos(window), 3);
}

// A line longer than the window is wide wraps onto rows of its own (headless text is 8
// pixels a byte: 47 characters beside the text's left margin of 20 in 400 pixels), so the
// window holds fewer lines and the newest line still shows whole.
TEST_F(ConsoleTest, LongLinesWrapAtTheWindowsWidth) {
    fill(8);
    std::string words;
    while (words.size() < 120)
        words += "word ";
    console.lines.push_back(words);  // three rows
    korvo::console_paint(window);
    // 8 short lines and 2 of the long one's 3 rows: the long one does not count as shown.
    EXPECT_EQ(console.visible_lines, 8);
    EXPECT_TRUE(plat::ui_state::window(window)->scroll_shown);
    console.top = 1;  // a line further down it fits whole, the last row at the bottom
    korvo::console_paint(window);
    EXPECT_EQ(console.top + console.visible_lines, 9);
}

TEST_F(ConsoleTest, PaintShowsTheScrollBarOnlyWhenLinesDoNotFit) {
    fill(10);
    korvo::console_paint(window);
    EXPECT_FALSE(plat::ui_state::window(window)->scroll_shown);
    fill(1);
    korvo::console_paint(window);
    EXPECT_TRUE(plat::ui_state::window(window)->scroll_shown);
}

}  // namespace
