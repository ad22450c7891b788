// The event layer: windows with procedures, one message queue per program, timers,
// watched file descriptors, and the loop that waits on all of them at once.
//
// Guarantees: posted messages are delivered in order; send_message calls the procedure at
// once; timers fire on the injectable clock; a nested run_until() keeps delivering posted
// messages, timers and descriptor events, and a message it did not deliver stays queued for
// the outer loop. SIGTERM and SIGINT post WM_CLOSE to the main window. Single-threaded:
// only wake() and post_from_thread() may be called from another thread.
#pragma once

#include <functional>
#include <string>

#include "platform/types.h"

namespace plat {

using WndProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

struct WindowSpec {
    std::string class_name;  // "KORVOD", "KORVO1", "CRMSGWND"...
    std::string title;
    WndProc proc;
    HWND parent = 0;  // 0: a top-level window, visible to find_window() of other programs
    int x = 0, y = 0, width = 0, height = 0;
    std::uint32_t style = 0;
    std::string menu;  // resource name of the window's menu, "" for none
};

// Creates the window and sends WM_CREATE; returns 0 when WM_CREATE returned -1.
HWND create_window(const WindowSpec& desc);
// Sends WM_DESTROY, kills the window's timers and unregisters it. Safe on a dead handle.
bool destroy_window(HWND hwnd);
bool is_window(HWND hwnd);
std::string window_class(HWND hwnd);
std::string get_window_text(HWND hwnd);
void set_window_text(HWND hwnd, const std::string& text);

// Replaces the window procedure (the server puts SMTPPROC in front of WNDPROC) and returns
// the previous one.
WndProc set_window_proc(HWND hwnd, WndProc proc);
// Default handling: WM_CLOSE destroys the window; everything else returns 0.
LRESULT def_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// The program's main window: target of the signal-made WM_CLOSE and owner of log lines.
void set_main_window(HWND hwnd);
HWND main_window();

// Calls the procedure at once. To a window of another program it can only be posted (the
// result is then 0).
LRESULT send_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// Queues a message; to a window of another program (a handle from find_window) it is sent
// as a datagram. Returns false when the window does not exist.
bool post_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
void post_quit_message(int code);

// Finds a top-level window of that class in this program or in any other running program of
// this user (registered under the runtime directory). Returns 0 when there is none.
HWND find_window(const std::string& class_name);
// The same among the windows registered under another runtime directory.
HWND find_window_in(const std::string& runtime_dir, const std::string& class_name);
// The runtime directory this program's windows register in ("" when it is unusable).
std::string runtime_directory();
// SIGHUP calls the handler on the loop (a reload of the program's settings) instead of
// ending the program; nullptr leaves it as it is.
void set_hangup_handler(std::function<void()> handler);
// The stop signal (SIGTERM, SIGINT) that closed the main window, 0 when none came; its name.
int stop_signal();
const char* signal_name(int sig);
// The process id of another program's window found by find_window; 0 for our own.
long window_process_id(HWND hwnd);

// Only window commands (WM_COMMAND) are taken from other programs; any other message number
// that arrives from outside is dropped and handed to the report (the program logs it).
using DroppedMessageReport = std::function<void(UINT msg, WPARAM wp, LPARAM lp)>;
void set_dropped_message_report(DroppedMessageReport report);

// Window timers: WM_TIMER with wParam = id every period (scaled by KORVO_TIMER_SCALE).
bool set_timer(HWND hwnd, UINT id, UINT period_ms);
bool kill_timer(HWND hwnd, UINT id);

// The message loop. get_message waits for the next message (running timers and descriptor
// callbacks meanwhile) and returns false for WM_QUIT (msg.wParam then holds its code).
bool get_message(MSG& msg);
// Looks at the queue without waiting; with remove the message is taken off the queue.
bool peek_message(MSG& msg, bool remove);
LRESULT dispatch_message(const MSG& msg);
// Runs the loop (dispatching everything) until done() is true; nested runs are allowed.
// A posted quit does not end it: the quit waits for the outermost get_message.
void run_until(const std::function<bool()>& done);
// The same, but gives up once timeout_ms of real time have passed (the injectable clock does
// not count here: a bounded wait is real time). Returns whether done() became true.
bool run_until(const std::function<bool()>& done, int timeout_ms);
// Waits at most timeout_ms for one round of events and handles what is ready (posted
// messages, due timers, ready descriptors). Returns whether anything was handled.
bool pump_once(int timeout_ms);
// Yields to other programs in a poll loop: sleeps about a millisecond, handling nothing.
void yield_briefly();

// Watched descriptors: the callback runs on the loop when poll() reports events.
using FdCallback = std::function<void(int fd, short revents)>;
void watch_fd(int fd, short events, FdCallback callback);
void unwatch_fd(int fd);

// Thread-safe: wake a waiting loop, or have fn run on the loop's thread.
void wake();
void post_from_thread(std::function<void()> fn);
// Called on the loop's thread each time before the loop waits for events (nullptr: nothing).
void set_before_wait(void (*hook)());

// The clock that timers run on, in milliseconds. Tests install a manual clock; the period of
// every timer is divided by the environment's KORVO_TIMER_SCALE (default 1), so integration
// tests can run a three-minute reply timer in well under a second.
using ClockFn = std::function<std::int64_t()>;
std::int64_t now_ms();
void set_clock(ClockFn clock);  // nullptr restores the steady clock

// Drops every window, timer, watch and queued message (for tests).
void reset_event_layer();

}  // namespace plat
