// korvod1, the delivery agent: processes the spool ("-qr", "-qr -x" or no argument) or one
// queue entry (its path as the argument) and ends on its own.
#include "agent/agent.h"
#include "common/usage.h"

namespace {

// The status numbers in this text are typed by hand, so a change to kExitUsage or kExitConfig,
// which run() returns, has to be repeated here.
constexpr const char* kUsage =
    "Usage: korvod1 [-qr [-x]]     deliver every queue entry of the spool, then end\n"
    "       korvod1 ENTRY          deliver one queue entry (its full path), then end\n"
    "       korvod1 --entries [--local] [ENTRY...]\n"
    "                              deliver these queue entries in turn, then end; with none,\n"
    "                              read entry paths from standard input, one per line, until\n"
    "                              it ends (how korvod hands over the messages it saves);\n"
    "                              --local delivers to this host's mailboxes only\n"
    "       korvod1 --help | --version\n"
    "\n"
    "korvod starts korvod1 itself; run it by hand to retry the queue. Local recipients are\n"
    "delivered into their mailboxes, others by SMTP (straight, or through [_SMTP] GATE when\n"
    "DIRECT is 0); refused and failed recipients get an \"Undeliverable Mail\" notice.\n"
    "Exit status: 0 done (recipients that could not be served stay queued); 64 an unknown\n"
    "option; 66 the queue entry was not found; 78 the spool directory cannot be made, or a\n"
    "value korvod1 reads in KORVO.INI does not parse (see korvocfg check).\n";

}  // namespace

int main(int argc, char** argv) {
    // Zero is a valid answer and becomes the exit status, hence the test for >= 0; a negative
    // result means neither option was given and the job goes ahead.
    if (int answered = korvo::answer_help_or_version(argc, argv, "korvod1", kUsage); answered >= 0)
        return answered;
    // An unknown option is not refused here: it travels on as Job::bad_option, and run() reports
    // it and returns kExitUsage before sockets or a window exist.
    return korvo::agent::run(korvo::agent::parse_arguments(argc, argv));
}
