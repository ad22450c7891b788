// --help and --version (see usage.h).
#include "common/usage.h"

#include <cstdio>
#include <string>

namespace korvo {
namespace {

// Answers a lone --help or --version on standard output. The help is assembled in order from the
// caller's usage text, this shared text, whose leading newline sets it apart, and a closing line
// that points to the manual pages.
constexpr const char* kEnvironmentAndFiles =
    "\n"
    "Environment:\n"
    "  KORVO_WINDIR       the Windows directory: KORVO.INI and the stack's HOSTS, SERVICES\n"
    "                     and PROTOCOL files (default ~/.korvo); drive X: is\n"
    "                     $KORVO_WINDIR/drive_x unless KORVO_DRIVE_X names a directory\n"
    "  KORVO_RUNTIME_DIR  where the windows of running programs register\n"
    "                     (default $KORVO_WINDIR/run)\n"
    "  KORVO_UI=headless  no windows even when DISPLAY is set; message boxes go to stderr\n"
    "  KORVO_CONSOLE=stdout  every console line is also written to standard output\n"
    "  KORVO_RESOLVER=hosts  names come only from the stack's files and /etc/hosts\n"
    "  KORVO_HOSTNAME     the name this host calls itself, when HOSTNAME is not set\n"
    "\n"
    "Files:\n"
    "  ./KORVO.INI or $KORVO_WINDIR/KORVO.INI   the configuration (korvo.ini(5))\n"
    "  MAILDIR\\SPOOL\\SYSLOG.TXT                 the log of all three programs\n"
    "  MAILDIR\\CFG\\USERS.SYS, ALIASES.SYS       registered users and aliases (korvocfg(8))\n"
    "  MAILDIR\\users\\NAME\\main.mbx             a user's main mailbox\n";

}  // namespace

int answer_help_or_version(int argc, char** argv, std::string_view program,
                           std::string_view usage) {
    // Only a single argument counts: "--help" with another word gives argc 3 and goes back to the
    // caller as -1, and a start without arguments never reaches argv[1].
    if (argc != 2) return -1;
    const std::string arg = argv[1];
    if (arg == "--version") {
        // A string_view need not end in a null, so its length goes along as the precision, which
        // printf takes as an int.
        std::printf("%.*s (KORVO) %s\n", static_cast<int>(program.size()), program.data(),
                    kVersion);
        return 0;
    }
    if (arg != "--help") return -1;
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    std::fputs(kEnvironmentAndFiles, stdout);
    // The manual section depends on the name alone: korvo1 is in section 1, any other program in
    // 8.
    std::printf("\nSee %.*s(%s) and korvo.ini(5).\n", static_cast<int>(program.size()),
                program.data(), program == "korvo1" ? "1" : "8");
    return 0;
}

}  // namespace korvo
