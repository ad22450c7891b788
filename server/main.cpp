// korvod, the SMTP server: listens, takes mail into the spool and hands it to korvod1. It takes
// no argument but --check, --help and --version; anything else is refused with status 64.
#include <cstdio>
#include <cstring>

#include "common/exit_status.h"
#include "common/usage.h"
#include "server/check.h"
#include "server/program.h"

namespace {

// Settles the command line before the server is started and turns each outcome into the exit
// status of the process. Help and version are tried first, then the configuration check, then the
// refusal of anything left over, so run() is reached only without arguments.
constexpr const char* kUsage =
    "Usage: korvod            run the SMTP server\n"
    "       korvod --check    judge KORVO.INI: every unknown key and bad value, one line each\n"
    "                         (status 78 when korvod could not start with it)\n"
    "       korvod --help | --version\n"
    "\n"
    "korvod listens on [_SMTP] PORT (default 25) at the [_SMTP] LISTEN addresses (default\n"
    "every IPv4 and IPv6 address), takes mail for this host's users, aliases and lists into\n"
    "the spool and starts korvod1 to deliver it. One korvod runs per spool; a second one raises "
    "the first\n"
    "and ends. Without a display it runs windowless: set KORVO_CONSOLE=stdout to see its log.\n"
    "SIGTERM and SIGINT close every session and end it, as File > Exit does; SIGHUP\n"
    "reads KORVO.INI again, moves the listener when LISTEN or PORT changed and opens\n"
    "SYSLOG.TXT again.\n"
    "Exit status: 0 after a normal end; 64 an unknown argument; 69 another korvod runs;\n"
    "74 the port cannot be bound; 78 a value korvod reads does not parse (PORT=notaport),\n"
    "LISTEN names an address not of this host, or the spool directory cannot be made.\n";

}  // namespace

int main(int argc, char** argv) {
    // A negative result means neither option was given and the start goes on; 0 or more is already
    // the exit status.
    if (int answered = korvo::answer_help_or_version(argc, argv, "korvod", kUsage); answered >= 0)
        return answered;
    // The option counts only when it stands alone; with a further argument after it, the call
    // falls through to the refusal below.
    if (argc == 2 && std::strcmp(argv[1], "--check") == 0)
        return korvo::server::check_configuration();
    // Without this, a mistyped option such as --chek would start the server.
    if (argc > 1) {
        std::fprintf(stderr, "korvod: unknown argument \"%s\" (see korvod --help)\n", argv[1]);
        return korvo::kExitUsage;
    }
    return korvo::server::run();
}
