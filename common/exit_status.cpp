// Exit statuses and the failure line on standard error (see exit_status.h).
#include "common/exit_status.h"

#include <cstdio>

#include "common/log.h"
#include "platform/event.h"
#include "platform/ui.h"

namespace korvo {
namespace {

std::string g_name = "korvo";
bool g_command_mode = false;
int g_status = kExitOk;

}  // namespace

void set_program_name(std::string_view name) {
    g_name = std::string(name);
}

const std::string& program_name() {
    return g_name;
}

void set_command_mode_failures(bool on) {
    g_command_mode = on;
}

bool failures_on_stderr() {
    return g_command_mode || !plat::gui_active();
}

void report_failure(ExitStatus status, const std::string& text) {
    // Recorded before the display check, so the status counts even when a window keeps the line
    // off standard error.
    note_failure(status);
    if (!failures_on_stderr()) return;
    std::fprintf(stderr, "%s: %s\n", g_name.c_str(), text.c_str());
    std::fflush(stderr);
}

void note_failure(ExitStatus status) {
    // kExitOk doubles as "nothing recorded yet": after 66, a later 74 leaves 66, and noting
    // kExitOk changes nothing.
    if (g_status == kExitOk) g_status = status;
}

int exit_status(int otherwise) {
    // A recorded failure wins even over a nonzero argument: with 65 noted, exit_status(1) gives
    // 65.
    return g_status != kExitOk ? g_status : otherwise;
}

void log_stop_signal() {
    const int signal = plat::stop_signal();
    if (signal != 0) log_line(plat::main_window(), "Stopped by %s", plat::signal_name(signal));
}

void reset_failures() {
    // The program name and the command mode stay as set.
    g_status = kExitOk;
}

}  // namespace korvo
