// The message loop: the one queue, WM_QUIT, window timers on the injectable clock, watched
// descriptors, the self-pipe that wakes the loop (posts, other threads, signals) and nested
// runs. It waits only through the LoopHost of the back end (poll() headless, FLTK's loop).
//
// Guarantees: posted messages are delivered in order, from the self-pipe's handler, so they
// reach their windows inside any nested loop (headless, where every wait is a round of ours,
// a post of the loop's own thread is delivered by the next round, without the pipe); a nested run
// stops between two messages as soon as its own predicate holds and leaves the rest queued; a watch
// or timer removed by a handler is never called afterwards. wake() and post_from_thread() are
// thread-safe, everything else belongs to the loop's thread. Failures are return values.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/backend.h"
#include "platform/event.h"
#include "platform/event_internal.h"

namespace plat {

LoopHost& poll_loop_host();  // loop_poll.cpp

namespace {

struct Timer {
    std::int64_t period = 1;  // scaled, milliseconds
    std::int64_t due = 0;
};

struct Watch {
    short events = 0;
    std::uint64_t id = 0;
    std::shared_ptr<FdCallback> callback;
};

std::deque<MSG> g_queue;
bool g_quit_pending = false;
int g_quit_code = 0;
std::map<std::pair<HWND, UINT>, Timer> g_timers;
std::map<int, Watch> g_watches;
std::uint64_t g_next_watch_id = 1;
ClockFn g_clock;
LoopHost* g_host = nullptr;
void (*g_before_wait)() = nullptr;
// Predicates of the nested runs, innermost last.
// Each run remembers how many handlers were running when it started: its predicate may stop
// delivery only while no further handler runs above it (a handler inside may be in a loop
// of the GUI's own, a message box, that must keep receiving messages).
struct Run {
    const std::function<bool()>* done;
    int handler_depth;
};
std::vector<Run> g_runs;
int g_handler_depth = 0;

// Counts a running handler for the time of its call.
struct InHandler {
    InHandler() { ++g_handler_depth; }
    ~InHandler() { --g_handler_depth; }
    InHandler(const InHandler&) = delete;
    InHandler& operator=(const InHandler&) = delete;
};

// The self-pipe. Kept for the whole process: a signal handler may write to it at any time.
int g_wake_pipe[2] = {-1, -1};
std::atomic<bool> g_wake_signalled{false};
// Never destroyed: a worker thread may still post while the program's statics go at exit.
std::mutex& g_thread_mutex = *new std::mutex;
std::vector<std::function<void()>>& g_thread_posts = *new std::vector<std::function<void()>>;

std::once_flag g_pipe_once;
std::function<void()> g_hangup_handler;

void make_wake_pipe() {
    std::call_once(g_pipe_once, [] {
        if (pipe2(g_wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_wake_pipe[0] = g_wake_pipe[1] = -1;
    });
}

void signal_wake() {
    make_wake_pipe();
    if (g_wake_pipe[1] < 0) return;
    g_wake_signalled.store(true);
    char byte = 1;
    // A full pipe is already readable: losing this byte loses nothing.
    ssize_t written = ::write(g_wake_pipe[1], &byte, 1);
    (void)written;
}

LoopHost& host() {
    if (!g_host) loop_core::host_changed();
    return *g_host;
}

// Whether a post made on the loop's thread must write the self-pipe. The headless host waits
// only in run_round, which delivers what is queued before it waits; a GUI loop may also wait
// in loops of its own (menus, message boxes) that only the pipe reaches.
bool posts_need_the_pipe() {
    return &host() != &poll_loop_host();
}

// After a delivery that left messages queued: a loop that may be waiting already hears of them.
void wake_for_the_queue() {
    if (!g_queue.empty() && posts_need_the_pipe()) signal_wake();
}

double timer_scale() {
    const char* text = std::getenv("KORVO_TIMER_SCALE");
    if (!text || !*text) return 1.0;
    char* end = nullptr;
    double scale = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(scale > 0.0) || scale > 1e9) return 1.0;
    return scale;
}

std::int64_t scaled_period(UINT period_ms) {
    auto scaled = static_cast<std::int64_t>(static_cast<double>(period_ms) / timer_scale());
    return scaled < 1 ? 1 : scaled;
}

bool innermost_run_done() {
    return !g_runs.empty() && g_runs.back().handler_depth == g_handler_depth &&
           (*g_runs.back().done)();
}

// Delivers what was queued when it started (a handler that posts again cannot starve the
// descriptors and timers), stopping early when the innermost run is done.
bool deliver_posted() {
    bool handled = false;
    std::size_t budget = g_queue.size();
    while (budget-- > 0 && !g_queue.empty()) {
        if (innermost_run_done()) break;
        MSG msg = g_queue.front();
        g_queue.pop_front();
        InHandler counted;
        dispatch_message(msg);
        handled = true;
    }
    wake_for_the_queue();
    return handled;
}

void on_wake() {
    char buffer[64];
    while (::read(g_wake_pipe[0], buffer, sizeof buffer) > 0) {
    }
    g_wake_signalled.store(false);
    std::vector<std::function<void()>> posts;
    {
        std::lock_guard<std::mutex> lock(g_thread_mutex);
        posts.swap(g_thread_posts);
    }
    for (auto& fn : posts)
        if (fn) fn();
    if (signals::take_hangup() && g_hangup_handler) g_hangup_handler();
    if (signals::take_pending()) {
        HWND target = main_window();
        if (target)
            post_message(target, WM_CLOSE, 0, 0);
        else
            post_quit_message(0);  // nothing to close: stop the loop itself
    }
    deliver_posted();
}

void watch_wake_pipe() {
    make_wake_pipe();
    if (g_wake_pipe[0] < 0) return;
    Watch w;
    w.events = POLLIN;
    w.id = g_next_watch_id++;
    w.callback = std::make_shared<FdCallback>([](int, short) { on_wake(); });
    g_watches[g_wake_pipe[0]] = w;
    host().watch(g_wake_pipe[0], w.events);
}

// One round: whatever is queued first, then a wait on the host.
bool run_round(int timeout_ms) {
    if (g_wake_pipe[0] < 0 || !g_watches.count(g_wake_pipe[0])) watch_wake_pipe();
    bool handled = deliver_posted();
    handled = loop_core::on_timers_due() || handled;
    if (handled || !g_queue.empty()) timeout_ms = 0;
    if (innermost_run_done()) return handled;
    if (g_before_wait) g_before_wait();
    return host().wait(timeout_ms) || handled;
}

}  // namespace

namespace loop_core {

void on_fd_ready(int fd, short revents) {
    auto it = g_watches.find(fd);
    if (it == g_watches.end()) return;
    std::shared_ptr<FdCallback> callback = it->second.callback;  // survives unwatch_fd inside
    if (!callback || !*callback) return;
    if (fd == g_wake_pipe[0]) {  // delivery itself, not a handler
        (*callback)(fd, revents);
        return;
    }
    InHandler counted;
    (*callback)(fd, revents);
}

bool on_timers_due() {
    std::int64_t now = now_ms();
    std::vector<std::pair<HWND, UINT>> due;
    for (auto& [key, t] : g_timers)
        if (t.due <= now) due.push_back(key);
    bool fired = false;
    for (auto& key : due) {
        auto it = g_timers.find(key);
        // Killed or set again by an earlier handler of this round: not due any more.
        if (it == g_timers.end() || it->second.due > now) continue;
        it->second.due = now + it->second.period;
        InHandler counted;
        send_message(key.first, WM_TIMER, key.second, 0);
        fired = true;
    }
    if (fired && g_host) g_host->timers_changed();
    return fired;
}

std::int64_t next_timer_delay_ms() {
    if (g_timers.empty()) return -1;
    std::int64_t now = now_ms();
    std::int64_t earliest = g_timers.begin()->second.due;
    for (auto& [key, t] : g_timers)
        if (t.due < earliest) earliest = t.due;
    return earliest <= now ? 0 : earliest - now;
}

std::vector<std::pair<int, short>> watched_fds() {
    std::vector<std::pair<int, short>> list;
    for (auto& [fd, w] : g_watches)
        list.emplace_back(fd, w.events);
    return list;
}

void host_changed() {
    LoopHost* next = backend().loop_host();
    if (!next) next = &poll_loop_host();
    if (next == g_host) return;
    if (g_host)
        for (auto& [fd, w] : g_watches)
            g_host->unwatch(fd);
    g_host = next;
    for (auto& [fd, w] : g_watches)
        g_host->watch(fd, w.events);
    g_host->timers_changed();
}

}  // namespace loop_core

void set_hangup_handler(std::function<void()> handler) {
    g_hangup_handler = std::move(handler);
    if (g_hangup_handler) signals::watch_hangup();
}

namespace event_detail {

bool post_local(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (!is_window(hwnd)) return false;
    g_queue.push_back(MSG{hwnd, msg, wp, lp});
    if (!g_wake_signalled.load() && posts_need_the_pipe()) signal_wake();
    return true;
}

void drop_window_timers(HWND hwnd) {
    for (auto it = g_timers.begin(); it != g_timers.end();)
        it = it->first.first == hwnd ? g_timers.erase(it) : std::next(it);
    if (g_host) g_host->timers_changed();
}

void drop_window_messages(HWND hwnd) {
    for (auto it = g_queue.begin(); it != g_queue.end();)
        it = it->hwnd == hwnd ? g_queue.erase(it) : std::next(it);
}

void drop_loop_state() {
    if (g_host)
        for (auto& [fd, w] : g_watches)
            if (fd != g_wake_pipe[0]) g_host->unwatch(fd);
    for (auto it = g_watches.begin(); it != g_watches.end();)
        it = it->first == g_wake_pipe[0] ? std::next(it) : g_watches.erase(it);
    g_timers.clear();
    g_queue.clear();
    g_quit_pending = false;
    g_quit_code = 0;
    {
        std::lock_guard<std::mutex> lock(g_thread_mutex);
        g_thread_posts.clear();
    }
    signals::take_pending();
    if (g_wake_pipe[0] >= 0) {
        char buffer[64];
        while (::read(g_wake_pipe[0], buffer, sizeof buffer) > 0) {
        }
    }
    g_wake_signalled.store(false);
    if (g_host) g_host->timers_changed();
}

int wake_write_fd() {
    make_wake_pipe();
    return g_wake_pipe[1];
}

std::uint64_t watch_id(int fd) {
    auto it = g_watches.find(fd);
    return it == g_watches.end() ? 0 : it->second.id;
}

void on_fd_ready_checked(int fd, std::uint64_t id, short revents) {
    if (watch_id(fd) != id) return;
    loop_core::on_fd_ready(fd, revents);
}

}  // namespace event_detail

void post_quit_message(int code) {
    g_quit_pending = true;
    g_quit_code = code;
    signal_wake();
}

bool set_timer(HWND hwnd, UINT id, UINT period_ms) {
    if (!is_window(hwnd) || event_detail::is_remote(hwnd)) return false;
    Timer t;
    t.period = scaled_period(period_ms);
    t.due = now_ms() + t.period;
    g_timers[{hwnd, id}] = t;
    host().timers_changed();
    return true;
}

bool kill_timer(HWND hwnd, UINT id) {
    bool existed = g_timers.erase({hwnd, id}) > 0;
    if (existed) host().timers_changed();
    return existed;
}

bool get_message(MSG& msg) {
    for (;;) {
        if (!g_queue.empty()) {
            msg = g_queue.front();
            g_queue.pop_front();
            return true;
        }
        if (g_quit_pending) {
            g_quit_pending = false;
            msg = MSG{0, WM_QUIT, static_cast<WPARAM>(g_quit_code), 0};
            return false;
        }
        run_round(-1);
    }
}

bool peek_message(MSG& msg, bool remove) {
    if (!g_queue.empty()) {
        msg = g_queue.front();
        if (remove) g_queue.pop_front();
        return true;
    }
    if (g_quit_pending) {
        msg = MSG{0, WM_QUIT, static_cast<WPARAM>(g_quit_code), 0};
        if (remove) g_quit_pending = false;
        return true;
    }
    return false;
}

void run_until(const std::function<bool()>& done) {
    g_runs.push_back(Run{&done, g_handler_depth});
    while (!done())
        run_round(-1);
    g_runs.pop_back();
    // What this run left queued belongs to the outer loop, which may be waiting already.
    wake_for_the_queue();
}

bool run_until(const std::function<bool()>& done, int timeout_ms) {
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    auto left_ms = [&deadline] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        return left.count() < 0 ? std::int64_t{0} : static_cast<std::int64_t>(left.count());
    };
    // The deadline is part of the run's predicate, so a handler-free stretch of deliveries
    // stops there too.
    const std::function<bool()> finished = [&] { return done() || left_ms() == 0; };
    g_runs.push_back(Run{&finished, g_handler_depth});
    while (!finished()) {
        std::int64_t wait_ms = left_ms();
        run_round(static_cast<int>(wait_ms > 1000000 ? 1000000 : (wait_ms < 1 ? 1 : wait_ms)));
    }
    g_runs.pop_back();
    wake_for_the_queue();
    return done();
}

bool pump_once(int timeout_ms) {
    return run_round(timeout_ms);
}

void yield_briefly() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void watch_fd(int fd, short events, FdCallback callback) {
    if (fd < 0) return;
    if (g_wake_pipe[0] < 0 || !g_watches.count(g_wake_pipe[0])) watch_wake_pipe();
    Watch w;
    w.events = events;
    w.id = g_next_watch_id++;
    w.callback = std::make_shared<FdCallback>(std::move(callback));
    g_watches[fd] = std::move(w);
    host().watch(fd, events);
}

void unwatch_fd(int fd) {
    if (fd == g_wake_pipe[0]) return;
    if (g_watches.erase(fd) > 0) host().unwatch(fd);
}

void wake() {
    signal_wake();
}

void set_before_wait(void (*hook)()) {
    g_before_wait = hook;
}

void post_from_thread(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(g_thread_mutex);
        g_thread_posts.push_back(std::move(fn));
    }
    signal_wake();
}

std::int64_t now_ms() {
    if (g_clock) return g_clock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void set_clock(ClockFn clock) {
    g_clock = std::move(clock);
    // Due times belong to the clock they were set on: restart every period on the new one.
    std::int64_t now = now_ms();
    for (auto& [key, t] : g_timers)
        t.due = now + t.period;
    if (g_host) g_host->timers_changed();
}

}  // namespace plat
