// Window timers on the manual clock: due times, no backlog after a late round, timers
// killed or reset by an earlier handler of the same round, KORVO_TIMER_SCALE.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/platform/event_fixture.h"

using namespace plat;
using korvo_test::EventTest;

TEST_F(EventTest, TimerFiresWhenDueAndOnceAfterALateRound) {
    manual_clock();
    HWND w = recorder();
    ASSERT_TRUE(set_timer(w, 20, 100));
    advance(99);
    drain();
    EXPECT_TRUE(params(WM_TIMER).empty());
    advance(1);
    drain();
    EXPECT_EQ(params(WM_TIMER), (std::vector<WPARAM>{20}));
    advance(350);  // three periods late: one tick, not three
    drain();
    EXPECT_EQ(params(WM_TIMER).size(), 2u);
    advance(99);  // the next period counts from the late tick
    drain();
    EXPECT_EQ(params(WM_TIMER).size(), 2u);
    advance(1);
    drain();
    EXPECT_EQ(params(WM_TIMER).size(), 3u);
}

TEST_F(EventTest, TimerKilledOrResetByAnEarlierHandlerDoesNotFire) {
    manual_clock();
    HWND w = 0;
    w = recorder("TESTWND", [&](HWND h, UINT m, WPARAM wp) {
        if (m == WM_TIMER && wp == 1) {
            kill_timer(h, 2);
            set_timer(h, 3, 500);  // set again: due only 500 ms from now
        }
    });
    set_timer(w, 1, 100);
    set_timer(w, 2, 100);
    set_timer(w, 3, 100);
    advance(100);
    drain();
    EXPECT_EQ(params(WM_TIMER), (std::vector<WPARAM>{1}));
    EXPECT_FALSE(kill_timer(w, 2));
    EXPECT_TRUE(kill_timer(w, 3));
}

TEST_F(EventTest, TimersDieWithTheirWindow) {
    manual_clock();
    HWND w = recorder();
    HWND other = recorder("OTHER");
    set_timer(w, 1, 10);
    set_timer(other, 1, 10);
    destroy_window(w);
    advance(10);
    drain();
    ASSERT_EQ(params(WM_TIMER).size(), 1u);
    EXPECT_EQ(seen.back().hwnd, other);
}

TEST_F(EventTest, TimerScaleDividesEveryPeriod) {
    struct Case {
        const char* scale;
        std::int64_t fires_after;
    };
    const Case cases[] = {
        {"100", 600},     // three minutes reply timer period 60 s -> 600 ms
        {"60000", 1},     // never below one millisecond
        {"junk", 60000},  // unreadable: unscaled
        {"-5", 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        reset_event_layer();
        seen.clear();
        ::setenv("KORVO_TIMER_SCALE", c.scale, 1);
        manual_clock();
        HWND w = recorder();
        set_timer(w, 20, 60000);
        advance(c.fires_after - 1);
        drain();
        EXPECT_TRUE(params(WM_TIMER).empty());
        advance(1);
        drain();
        EXPECT_EQ(params(WM_TIMER).size(), 1u);
    }
}

// On the real clock a waiting get_message returns for a due timer with nothing posted.
TEST_F(EventTest, WaitingLoopWakesForATimer) {
    ::setenv("KORVO_TIMER_SCALE", "1000", 1);
    HWND w = recorder("TESTWND", [](HWND h, UINT m, WPARAM) {
        if (m == WM_TIMER) {
            kill_timer(h, 1);
            post_quit_message(3);
        }
    });
    set_timer(w, 1, 5000);
    MSG msg;
    while (get_message(msg))
        dispatch_message(msg);
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_EQ(params(WM_TIMER).size(), 1u);
}
