// Windows and the message queue: order of posted and sent messages, nested loops, WM_QUIT,
// dead handles, procedures replaced or windows destroyed from inside their own handlers.
#include <gtest/gtest.h>

#include "tests/platform/event_fixture.h"

using namespace plat;
using korvo_test::EventTest;

namespace {

constexpr UINT kMsg = WM_USER + 1;

}  // namespace

TEST_F(EventTest, PostedMessagesKeepOrderAndSentOnesRunAtOnce) {
    HWND w = 0;
    w = recorder("TESTWND", [&](HWND, UINT m, WPARAM wp) {
        if (m == kMsg && wp == 1) {
            post_message(w, kMsg, 4, 0);
            EXPECT_EQ(send_message(w, kMsg, 10, 0), 0);  // runs before returning
        }
    });
    ASSERT_NE(w, 0u);
    for (WPARAM i = 1; i <= 3; ++i)
        ASSERT_TRUE(post_message(w, kMsg, i, 0));
    drain();
    EXPECT_EQ(params(kMsg), (std::vector<WPARAM>{1, 10, 2, 3, 4}));
}

TEST_F(EventTest, GetMessageReturnsQueuedMessagesBeforeQuit) {
    HWND w = recorder();
    post_message(w, kMsg, 1, 0);
    post_quit_message(7);
    post_message(w, kMsg, 2, 0);  // posted after the quit, still delivered first
    MSG msg;
    std::vector<WPARAM> got;
    while (get_message(msg)) {
        got.push_back(msg.wParam);
        dispatch_message(msg);
    }
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_EQ(got, (std::vector<WPARAM>{1, 2}));
    EXPECT_FALSE(peek_message(msg, false));  // the quit was taken
}

TEST_F(EventTest, PeekLooksWithoutTakingUnlessAsked) {
    HWND w = recorder();
    post_message(w, kMsg, 5, 0);
    MSG msg;
    ASSERT_TRUE(peek_message(msg, false));
    ASSERT_TRUE(peek_message(msg, true));
    EXPECT_EQ(msg.wParam, 5u);
    EXPECT_FALSE(peek_message(msg, true));
    EXPECT_TRUE(seen.empty());
}

// An inner run stops as soon as its own predicate holds; what it did not deliver is
// delivered afterwards by the outer loop, in order.
TEST_F(EventTest, NestedRunLeavesUndeliveredMessagesForTheOuterLoop) {
    bool inner_done = false;
    std::vector<WPARAM> during_inner;
    HWND w = 0;
    w = recorder("TESTWND", [&](HWND, UINT m, WPARAM wp) {
        if (m != kMsg) return;
        if (wp == 1) {
            post_message(w, kMsg, 2, 0);
            post_message(w, kMsg, 3, 0);  // ends the inner run
            post_message(w, kMsg, 4, 0);
            run_until([&] { return inner_done; });
            during_inner = params(kMsg);
        }
        if (wp == 3) inner_done = true;
    });
    post_message(w, kMsg, 1, 0);
    drain();
    EXPECT_EQ(during_inner, (std::vector<WPARAM>{1, 2, 3}));
    EXPECT_EQ(params(kMsg), (std::vector<WPARAM>{1, 2, 3, 4}));
}

TEST_F(EventTest, QuitDoesNotEndANestedRun) {
    HWND w = recorder();
    post_quit_message(0);
    post_message(w, kMsg, 1, 0);
    run_until([&] { return !params(kMsg).empty(); });
    MSG msg;
    EXPECT_FALSE(get_message(msg));  // still there for the outer loop
}

TEST_F(EventTest, DeadHandlesAreHarmless) {
    HWND w = recorder();
    post_message(w, kMsg, 1, 0);
    ASSERT_TRUE(destroy_window(w));
    drain();
    EXPECT_EQ(params(kMsg).size(), 0u);  // queued messages died with the window
    EXPECT_EQ(params(WM_DESTROY).size(), 1u);
    EXPECT_FALSE(is_window(w));
    EXPECT_FALSE(post_message(w, kMsg, 2, 0));
    EXPECT_EQ(send_message(w, kMsg, 3, 0), 0);
    EXPECT_FALSE(destroy_window(w));
    EXPECT_FALSE(set_timer(w, 1, 10));
    EXPECT_EQ(get_window_text(w), "");
    EXPECT_FALSE(post_message(0, kMsg, 0, 0));
}

TEST_F(EventTest, CloseDestroysTheWindowAndItsChildrenAfterIt) {
    HWND top = recorder("TOP");
    WindowSpec child_spec;
    child_spec.class_name = "CHILD";
    child_spec.parent = top;
    std::vector<HWND> destroyed;
    child_spec.proc = [&](HWND h, UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m == WM_DESTROY) destroyed.push_back(h);
        return 0;
    };
    HWND child = create_window(child_spec);
    ASSERT_NE(child, 0u);
    set_main_window(top);
    post_message(top, WM_CLOSE, 0, 0);
    drain();
    EXPECT_FALSE(is_window(top));
    EXPECT_FALSE(is_window(child));
    EXPECT_EQ(destroyed, (std::vector<HWND>{child}));
    EXPECT_EQ(main_window(), 0u);
}

TEST_F(EventTest, CreateFailsWhenCreateReturnsMinusOne) {
    WindowSpec desc;
    desc.class_name = "REFUSE";
    desc.proc = [](HWND, UINT m, WPARAM, LPARAM) -> LRESULT { return m == WM_CREATE ? -1 : 0; };
    EXPECT_EQ(create_window(desc), 0u);
    EXPECT_EQ(find_window("REFUSE"), 0u);
}

TEST_F(EventTest, ProcedureReplacedFromInsideItselfTakesTheNextMessage) {
    std::vector<std::string> calls;
    WndProc second = [&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m == kMsg) calls.push_back("second");
        return 0;
    };
    WindowSpec desc;
    desc.class_name = "SWAP";
    desc.proc = [&](HWND h, UINT m, WPARAM, LPARAM) -> LRESULT {
        if (m != kMsg) return 0;
        calls.push_back("first");
        WndProc old = set_window_proc(h, second);
        EXPECT_TRUE(static_cast<bool>(old));
        return 0;
    };
    HWND w = create_window(desc);
    send_message(w, kMsg, 0, 0);
    send_message(w, kMsg, 0, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
}

TEST_F(EventTest, FindWindowMatchesTopLevelClassWithoutCase) {
    HWND top = recorder("KorvoD");
    WindowSpec child;
    child.class_name = "INNER";
    child.parent = top;
    ASSERT_NE(create_window(child), 0u);
    set_window_text(top, "KORVOD - server");
    EXPECT_EQ(find_window("KORVOD"), top);
    EXPECT_EQ(find_window("korvod"), top);
    EXPECT_EQ(find_window("INNER"), 0u);  // children are not found
    EXPECT_EQ(window_class(top), "KorvoD");
    EXPECT_EQ(get_window_text(top), "KORVOD - server");
}

// A handler that waits in a loop of its own (a GUI message box does) after the run around
// it is already done must still get the program's messages delivered meanwhile.
TEST_F(EventTest, HandlerWaitingInItsOwnLoopStillGetsMessagesAfterTheRunIsDone) {
    bool run_done = false;
    bool got_b_inside = false;
    HWND w = 0;
    w = recorder("TESTWND", [&](HWND, UINT m, WPARAM wp) {
        if (m != kMsg || wp != 1) return;
        run_done = true;
        post_message(w, kMsg, 2, 0);
        for (int i = 0; i < 10 && !got_b_inside; ++i) {
            pump_once(0);
            got_b_inside = params(kMsg).size() == 2;
        }
    });
    post_message(w, kMsg, 1, 0);
    run_until([&] { return run_done; });
    EXPECT_TRUE(got_b_inside);
}
