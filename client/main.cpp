// korvo1, the mail client: see client/main_window.h.
#include "client/main_window.h"
#include "common/usage.h"

namespace {

// Answers requests for help or the version from the usage text and hands every other start to
// client_main, whose result becomes the exit status. The text lists the argument forms and status
// codes by hand, so it must be changed together with the code that parses and returns them.
constexpr const char* kUsage =
    "Usage: korvo1                       log on and use the windows (needs a display)\n"
    "       korvo1 SEND                  open a new message window (needs a display)\n"
    "       korvo1 -t TO [-c CC] [-b BCC] [-s SUBJECT] [-u USER] [-r] -f FILE\n"
    "                                    send FILE as a message, without any window\n"
    "       korvo1 -t TO [-s SUBJECT] [-i FILE]  open a message window filled in\n"
    "       korvo1 -qr ...               deliver every queue entry of the spool, then end\n"
    "       korvo1 -sq ...               list the queue entries (windowless: on stdout)\n"
    "       korvo1 ENTRY                 deliver one queue entry (its full path), then end\n"
    "       korvo1 --help | --version\n"
    "\n"
    "Options take the rest of the text up to the next \"-\" as their value; quote values that\n"
    "hold a \"-\". -u sends as another user, -r asks for a \"Registered:\" receipt line.\n"
    "Without a display, -qr and -sq need no blank after them; a job that needs a window\n"
    "says so on stderr and ends.\n"
    "Exit status: 0 done; 64 unknown argument, no recipient, or a display needed; 66 a file\n"
    "or queue entry not found; 73 the message was not queued; 78 the spool directory\n"
    "cannot be made.\n";

}  // namespace

int main(int argc, char** argv) {
    // A result of 0 or more is a finished answer and also the exit status; a negative one means
    // that nothing was asked. The check comes first so that help needs neither sockets nor a
    // window.
    if (int answered = korvo::answer_help_or_version(argc, argv, "korvo1", kUsage); answered >= 0)
        return answered;
    return korvo::client::client_main(argc, argv);
}
