// The agent's command line: the whole argument text decides between a spool scan and one
// queue entry. Any text holding "-qr " (the server adds "-x") or shorter than four
// characters scans; anything else is the path of one entry. Pure; cannot fail.
#include <cstddef>

#include "agent/agent.h"

namespace korvo::agent {

namespace {

constexpr std::size_t kMinPathLength = 4;
constexpr std::string_view kScanSwitch = "-qr ";

}  // namespace

StartJob parse_command_line(std::string_view command_line) {
    StartJob job;
    if (command_line.size() < kMinPathLength ||
        command_line.find(kScanSwitch) != std::string_view::npos)
        return job;
    job.job = Job::single_entry;
    job.path = std::string(command_line);
    return job;
}

}  // namespace korvo::agent
