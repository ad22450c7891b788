// korvod, the SMTP server: listens, takes mail into the spool and hands it to korvod1. Its
// command line is ignored, but for --help and --version.
#include "common/usage.h"
#include "server/program.h"

namespace {

constexpr const char* kUsage =
    "Usage: korvod            run the SMTP server (the command line is otherwise ignored)\n"
    "       korvod --help | --version\n"
    "\n"
    "korvod listens on [_SMTP] PORT (default 25) at [_SMTP] LISTEN (default\n"
    "every address), takes mail for this host's users, aliases and lists into the spool and\n"
    "starts korvod1 to deliver it. One korvod runs per spool; a second one raises the first\n"
    "and ends. Without a display it runs windowless: set KORVO_CONSOLE=stdout to see its log.\n"
    "SIGTERM and SIGINT close every session and end it, as File > Exit does.\n"
    "Exit status: 0 after a normal end; 69 another korvod runs; 74 the port cannot be bound;\n"
    "78 LISTEN names no address of this host, or the spool directory cannot be made.\n";

}  // namespace

int main(int argc, char** argv) {
    if (int answered = korvo::answer_help_or_version(argc, argv, "korvod", kUsage); answered >= 0)
        return answered;
    return korvo::server::run();
}
