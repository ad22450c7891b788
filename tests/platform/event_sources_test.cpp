// The other sources the loop waits on: watched descriptors (removed, replaced or closed by
// a handler of the same round), other threads, and SIGTERM/SIGINT as WM_CLOSE.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "tests/platform/event_fixture.h"
#include "tests/support/support.h"

using namespace plat;
using korvo_test::EventTest;

namespace {

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0); }
    ~Pipe() { close_both(); }
    void close_both() {
        for (int& fd : fds)
            if (fd >= 0) ::close(fd), fd = -1;
    }
    int read_end() const { return fds[0]; }
    void put(char c) const { EXPECT_EQ(::write(fds[1], &c, 1), 1); }
};

char take(int fd) {
    char c = 0;
    return ::read(fd, &c, 1) == 1 ? c : 0;
}

}  // namespace

TEST_F(EventTest, ReadyDescriptorRunsItsCallback) {
    Pipe p;
    std::string got;
    watch_fd(p.read_end(), POLLIN, [&](int fd, short revents) {
        EXPECT_TRUE(revents & POLLIN);
        got += take(fd);
    });
    p.put('a');
    p.put('b');
    drain();
    EXPECT_EQ(got, "ab");
    unwatch_fd(p.read_end());
    p.put('c');
    drain();
    EXPECT_EQ(got, "ab");
}

// Two descriptors ready in one round; the first handler removes the second's watch (the
// session it served was closed). The second callback must not run.
TEST_F(EventTest, WatchRemovedByAnEarlierHandlerOfTheRoundIsNotCalled) {
    Pipe a, b;
    int a_calls = 0, b_calls = 0;
    auto first = [&](int fd, short) {
        ++(fd == a.read_end() ? a_calls : b_calls);
        take(fd);
        unwatch_fd(fd == a.read_end() ? b.read_end() : a.read_end());
    };
    watch_fd(a.read_end(), POLLIN, first);
    watch_fd(b.read_end(), POLLIN, first);
    a.put('x');
    b.put('y');
    drain();
    EXPECT_EQ(a_calls + b_calls, 1);
}

// The first handler closes the second descriptor and a new watch takes its number: the
// readiness polled for the old one must not reach the new callback.
TEST_F(EventTest, ReusedDescriptorNumberGetsNoStaleReadiness) {
    Pipe a, b;
    int new_calls = 0;
    int b_fd = b.read_end();
    watch_fd(a.read_end(), POLLIN, [&](int fd, short) {
        take(fd);
        unwatch_fd(b_fd);
        watch_fd(b_fd, POLLIN, [&](int, short) { ++new_calls; });
        unwatch_fd(fd);
    });
    watch_fd(b_fd, POLLIN, [&](int, short) { ADD_FAILURE() << "old watch called"; });
    a.put('x');
    b.put('y');
    pump_once(0);  // a's watch comes first (lower number) and swaps b's
    EXPECT_EQ(new_calls, 0);
    pump_once(0);  // the new watch hears b in a round of its own
    EXPECT_EQ(new_calls, 1);
}

TEST_F(EventTest, CallbackMayUnwatchAndCloseItsOwnDescriptor) {
    Pipe p;
    int calls = 0;
    watch_fd(p.read_end(), POLLIN, [&](int fd, short) {
        ++calls;
        unwatch_fd(fd);
        ::close(fd);
        p.fds[0] = -1;
    });
    p.put('x');
    drain();
    EXPECT_EQ(calls, 1);
}

TEST_F(EventTest, DescriptorClosedWithoutUnwatchDoesNotSpinTheLoop) {
    Pipe p;
    int calls = 0;
    watch_fd(p.read_end(), POLLIN, [&](int, short revents) {
        ++calls;
        EXPECT_TRUE(revents & POLLNVAL);
    });
    ::close(p.fds[0]);
    p.fds[0] = -1;
    drain();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(pump_once(0));
}

TEST_F(EventTest, OtherThreadsWakeAWaitingLoop) {
    HWND w = recorder();
    std::thread worker([w] {
        post_from_thread([w] { post_message(w, WM_USER + 9, 42, 0); });
        post_from_thread([] { post_quit_message(5); });
    });
    MSG msg;
    while (get_message(msg))
        dispatch_message(msg);
    worker.join();
    EXPECT_EQ(msg.wParam, 5u);
    EXPECT_EQ(params(WM_USER + 9), (std::vector<WPARAM>{42}));

    // wake() alone ends a wait without anything to handle.
    std::thread waker([] { wake(); });
    pump_once(-1);
    waker.join();
}

TEST_F(EventTest, StopSignalsCloseTheMainWindow) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        seen.clear();
        HWND w = recorder("MAINWND", [](HWND h, UINT m, WPARAM) {
            if (m == WM_DESTROY && h == main_window()) post_quit_message(0);
        });
        set_main_window(w);
        ASSERT_EQ(::raise(sig), 0);
        MSG msg;
        while (get_message(msg))
            dispatch_message(msg);
        EXPECT_EQ(params(WM_CLOSE).size(), 1u);
        EXPECT_FALSE(is_window(w));  // WM_CLOSE's default destroyed it
    }
}

TEST_F(EventTest, StopSignalWithoutAMainWindowEndsTheLoop) {
    set_main_window(0);
    ASSERT_EQ(::raise(SIGTERM), 0);
    MSG msg;
    while (get_message(msg))
        dispatch_message(msg);
    EXPECT_EQ(msg.message, WM_QUIT);
}
