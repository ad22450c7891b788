// How a program ends when something went wrong: the exit statuses of the three programs and
// of korvocfg, and the one line on standard error that names the failure. A failure is shown
// there when the program runs a command-line job or has no window (a message box with a
// window stays the way to tell the user). The first failure recorded decides the status.
// Program-wide, loop thread only.
#pragma once

#include <string>
#include <string_view>

namespace korvo {

// The statuses (the values of <sysexits.h>, which mail administrators know).
enum ExitStatus : int {
    kExitOk = 0,
    kExitUsage = 64,        // unknown argument, no recipient, a job that needs a display
    kExitDataError = 65,    // a file whose contents are wrong (a damaged queue entry)
    kExitNoInput = 66,      // a missing or unreadable file, a queue entry not found
    kExitUnavailable = 69,  // another instance runs, the network cannot be started
    kExitSoftware = 70,     // the program could not create its window
    kExitCantCreate = 73,   // a message not queued, a file not written
    kExitIoError = 74,      // a port that cannot be bound
    kExitTempFail = 75,     // a lock that stays taken
    kExitConfig = 78,       // a configuration that cannot be used
};

// The name put before each line ("korvod"); set once at start.
void set_program_name(std::string_view name);
const std::string& program_name();
// Failures are shown on standard error in command mode (korvo1 with a job, korvod1, korvocfg)
// and whenever there is no window on screen.
void set_command_mode_failures(bool on);
bool failures_on_stderr();

// Records a failure and, when failures are shown, writes "<program>: <text>" on stderr.
void report_failure(ExitStatus status, const std::string& text);
// Records a failure that a message box has already told the user about.
void note_failure(ExitStatus status);
// The status to end with: the first failure recorded, else the given code.
int exit_status(int otherwise);
// The last log line of a program that a stop signal (SIGTERM, SIGINT) closed: "Stopped by
// SIGTERM". Nothing when no signal came.
void log_stop_signal();
// Forgets recorded failures (tests).
void reset_failures();

}  // namespace korvo
