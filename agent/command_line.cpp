// The agent's command line: the whole argument text decides between a spool scan and one
// queue entry. No text, "-qr", or any text holding "-qr " (the server adds "-x") scans;
// another text beginning with "-" is an unknown option (so "-q" runs nothing rather than
// the whole queue); anything else is the path of one entry. korvod's hand-off of several
// entries comes as "--entries" (then "--local" for an agent of local mailboxes only) followed
// by each path as an argument of its own, so a path may hold blanks there too. Pure; cannot
// fail.
#include "agent/agent.h"
#include "common/agent_start.h"
#include "platform/process.h"

namespace korvo::agent {

namespace {

constexpr std::string_view kScanSwitch = "-qr ";
constexpr std::string_view kScanAlone = "-qr";

}  // namespace

StartJob parse_command_line(std::string_view command_line) {
    StartJob job;
    if (command_line.empty() || command_line == kScanAlone ||
        command_line.find(kScanSwitch) != std::string_view::npos)
        return job;
    job.job = command_line.front() == '-' ? Job::bad_option : Job::single_entry;
    job.path = std::string(command_line);
    return job;
}

StartJob parse_arguments(int argc, char** argv) {
    if (argc < 2 || argv[1] != kEntriesSwitch)
        return parse_command_line(plat::command_line(argc, argv, false));
    StartJob job;
    job.job = Job::entry_list;
    int i = 2;
    if (i < argc && argv[i] == kLocalOnlySwitch) {
        job.local_only = true;
        ++i;
    }
    for (; i < argc; ++i)
        job.paths.emplace_back(argv[i]);
    return job;
}

}  // namespace korvo::agent
