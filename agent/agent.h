// The korvod1 program shell: its command line, its main window procedure with the window
// commands and the spool scan, and the start-up and ending of the program. The program-wide
// state lives in one AgentState instance (tests may reset it).
#pragma once

#include <deque>
#include <map>
#include <string>
#include <string_view>

#include "platform/find.h"
#include "platform/types.h"

namespace korvo::agent {

// Window commands and timers of the agent.
inline constexpr plat::WPARAM kCmdAbout = 1500;
inline constexpr plat::WPARAM kCmdScan = 1510;
inline constexpr plat::WPARAM kCmdClose = 1600;
inline constexpr plat::WPARAM kCmdProcessPath = 8001;
inline constexpr plat::WPARAM kCmdProcessNumber = 8002;
inline constexpr plat::WPARAM kCmdScanNext = 11112;
// With no entry left to deliver for this long, the agent ends its kept SMTP connections.
inline constexpr plat::UINT kKeptIdleTimerId = 21;
inline constexpr plat::UINT kKeptIdleMs = 1000;

inline constexpr const char* kClassName = "KORVOD1";
inline constexpr const char* kWindowTitle = "KORVO SMTP Client";
inline constexpr const char* kProgramTag = "NSD";

enum class Job { scan, single_entry, entry_list, bad_option };
struct StartJob {
    Job job = Job::scan;
    std::string path;               // the queue entry of a single-entry job
    std::deque<std::string> paths;  // the entries of a list job, in the order given
    bool local_only = false;        // a list job that delivers only to this host's mailboxes
};
// Nothing, "-qr", or "-qr " anywhere (korvod's "-qr -x"): a scan; any other text beginning
// with "-" is an option the agent does not know; else the whole text is one path.
StartJob parse_command_line(std::string_view command_line);
// The arguments of main: "--entries [--local] ENTRY ..." (korvod's hand-off of several entries,
// each an argument of its own) is a list job; anything else is read as one command line text.
StartJob parse_arguments(int argc, char** argv);

struct AgentState {
    plat::HWND window = 0;
    plat::FindState find;  // the running walk over "%s\q*.*"
    std::string job_path;  // the path of command 8001, kept for the whole run
    bool listed = false;   // a list job: the scan walks `listed_paths`, not the spool
    std::deque<std::string> listed_paths;
    bool reading_input = false;  // a list job fed on standard input that has not ended
    bool walking = false;        // a step of the list job is posted or running
    bool network_pass = false;   // the scan's second walk, after the one of local mailboxes
    std::map<std::string, bool> first_walk;  // entries the first walk saw: left for the second
};
// Reading entry paths from standard input for a list job given none (entry_input.cpp): every
// whole line read goes to `listed_paths`; the end of the input ends the job once the list is
// done. When standard input is a socket (korvod's hand-off), each finished entry is answered
// there with its path.
void start_reading_entries(plat::HWND window);
void answer_finished_entry(const std::string& path);
extern AgentState state;

plat::LRESULT WNDPROC(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wp, plat::LPARAM lp);

// The whole program: start-up, message loop, ending. Returns the exit code.
int run(StartJob job);

}  // namespace korvo::agent
