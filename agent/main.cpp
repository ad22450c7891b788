// korvod1, the delivery agent: processes the spool ("-qr", "-qr -x" or no argument) or one
// queue entry (its path as the argument) and ends on its own.
#include <cstdio>
#include <utility>

#include "agent/agent.h"
#include "common/exit_status.h"
#include "common/usage.h"

namespace {

constexpr const char* kUsage =
    "Usage: korvod1 [-qr [-x]]     deliver every queue entry of the spool, then end\n"
    "       korvod1 ENTRY          deliver one queue entry (its full path), then end\n"
    "       korvod1 --entries ENTRY...\n"
    "                              deliver these queue entries in turn, then end (how korvod\n"
    "                              hands over messages saved while its agents are busy)\n"
    "       korvod1 --help | --version\n"
    "\n"
    "korvod starts korvod1 itself; run it by hand to retry the queue. Local recipients are\n"
    "delivered into their mailboxes, others by SMTP (straight, or through [_SMTP] GATE when\n"
    "DIRECT is 0); refused and failed recipients get an \"Undeliverable Mail\" notice.\n"
    "Exit status: 0 done (recipients that could not be served stay queued); 66 the queue\n"
    "entry was not found; 78 the spool directory cannot be made.\n";

}  // namespace

int main(int argc, char** argv) {
    if (int answered = korvo::answer_help_or_version(argc, argv, "korvod1", kUsage); answered >= 0)
        return answered;
    korvo::agent::StartJob job = korvo::agent::parse_arguments(argc, argv);
    if (job.job == korvo::agent::Job::entry_list && job.paths.empty()) {
        std::fputs("korvod1: --entries names no queue entry\n", stderr);
        return korvo::kExitUsage;
    }
    return korvo::agent::run(std::move(job));
}
