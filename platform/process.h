// Program start: win_exec("KORVOD1 -qr -x", show) starts the named program with posix_spawn,
// the rest of the command line handed over as one argument exactly as written, never through
// a shell. The program is found in lower case beside the running executable, then on PATH.
// Started children are reaped. The program shells read their own command line back with
// command_line(), the arguments joined by single blanks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Returns a value above 31 on success, as WinExec did (2 when the program is not found).
int win_exec(std::string_view command_line, int show);
// Starts a program with exact arguments (no splitting), for outside programs such as the
// signature editor. Returns the process id or -1.
int spawn_program(const std::string& program, const std::vector<std::string>& args);
// Starts a program found as win_exec finds it, with exact arguments and, when input_fd is
// not -1, that descriptor as its standard input. False when it could not be started.
bool start_program(std::string_view program, const std::vector<std::string>& args,
                   int input_fd = -1);
// Sends the signal to every program started here that has not ended; how many were sent it.
int signal_started(int sig);
// Waits until every program started here has ended, at most limit_ms; true when none is left.
bool wait_for_started(int limit_ms);
// The arguments of main joined by single blanks; with quote_blanks an argument holding a
// blank is wrapped in double quotes when there are several (the client's rule: a single
// argument, such as a queue path with blanks, is taken as it is).
std::string command_line(int argc, char** argv, bool quote_blanks);
// The process id, used as the owner number in log and lock files.
unsigned owner_number();
// Whether a process with that owner number runs on this host (true for one we may not signal).
bool owner_running(unsigned number);

// A one-line text that names this process for as long as it runs: its id, its start time,
// the boot of the machine and the host name ("4711 123456 <boot id> myhost").
std::string process_identity();
// What an identity says now: gone only when it names a process of this host that no longer
// runs (ended, or the machine was started again since); unknown for another host or a text
// that is no identity.
enum class ProcessState { running, gone, unknown };
ProcessState process_state(std::string_view identity);

}  // namespace plat
