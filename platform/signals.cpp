// SIGTERM and SIGINT as WM_CLOSE to the main window: the handler only sets a flag and
// writes a byte to the loop's self-pipe; the loop (event_loop.cpp) then posts the message,
// so a program stopped by its service manager closes down like File > Exit.
// A second stop signal that arrives before the loop took the first ends the program the
// default way, so a program whose loop hangs can still be stopped.
// SIGPIPE is ignored, so a peer that hangs up makes a socket write fail with an error
// instead of ending the program. SIGHUP, for a program that asks for it, is taken the same
// way and handed to its reload on the loop. Installed once per process; re-entry is harmless.
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/event_internal.h"

namespace plat::signals {
namespace {

volatile sig_atomic_t g_pending = 0;
volatile sig_atomic_t g_signal = 0;  // the first stop signal received
volatile sig_atomic_t g_hangup = 0;
int g_write_fd = -1;

extern "C" void on_hangup_signal(int) {
    int saved = errno;
    g_hangup = 1;
    if (g_write_fd >= 0) {
        char byte = 3;
        ssize_t written = ::write(g_write_fd, &byte, 1);
        (void)written;
    }
    errno = saved;
}

extern "C" void on_stop_signal(int sig) {
    int saved = errno;
    if (g_pending) {
        // The loop has not taken the last one: it is stuck. Let this one stop the program.
        signal(sig, SIG_DFL);
        raise(sig);
    }
    g_pending = 1;
    if (g_signal == 0) g_signal = sig;
    if (g_write_fd >= 0) {
        char byte = 2;
        ssize_t written = ::write(g_write_fd, &byte, 1);
        (void)written;
    }
    errno = saved;
}

}  // namespace

void install() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    g_write_fd = event_detail::wake_write_fd();
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

void watch_hangup() {
    install();
    struct sigaction action {};
    action.sa_handler = on_hangup_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGHUP, &action, nullptr);
}

bool take_hangup() {
    if (!g_hangup) return false;
    g_hangup = 0;
    return true;
}

bool take_pending() {
    if (!g_pending) return false;
    g_pending = 0;
    return true;
}

}  // namespace plat::signals

namespace plat {

int stop_signal() {
    return signals::g_signal;
}

const char* signal_name(int sig) {
    switch (sig) {
        case SIGTERM:
            return "SIGTERM";
        case SIGINT:
            return "SIGINT";
        default:
            return "a signal";
    }
}

}  // namespace plat
