// korvo-sendmail: the command cron, mail(1), scripts and other programs hand mail to as
// "sendmail -t -i [-f sender]", the message on standard input. Started as "mailq" (or with
// -bp) it lists the queue; with -q it runs it. Flags that other sendmail commands take and
// that change nothing here (-odi, -oem, -v...) are accepted; an unknown flag is refused.
// Exit statuses are those of <sysexits.h>.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/config.h"
#include "common/config_keys.h"
#include "common/exit_status.h"
#include "common/host.h"
#include "common/net.h"
#include "common/usage.h"
#include "delivery/queue_listing.h"
#include "platform/process.h"
#include "platform/ui.h"
#include "sendmail/message.h"
#include "sendmail/submit.h"

namespace {

using korvo::sendmail::Message;
using korvo::sendmail::Submission;

constexpr const char* kUsage =
    "Usage: korvo-sendmail [-t] [-i|-oi] [-f SENDER] [-F FULLNAME] [-bm] [RECIPIENT...]\n"
    "       korvo-sendmail -bp          (or mailq) list the queue\n"
    "       korvo-sendmail -q           run the queue (korvod1 -qr)\n"
    "       korvo-sendmail --help | --version\n"
    "\n"
    "Reads a message on standard input and queues it for the recipients named, or with -t\n"
    "for those of its To, Cc and Bcc fields (Bcc is taken out). A line of one \".\" ends\n"
    "the message unless -i or -oi is given. Date, Message-ID and From are added when\n"
    "missing. The sender is the calling user's address; -f names another one only for\n"
    "root, the mail tree's owner and the users [_GLOBAL] TRUSTED lists. korvod1 is started\n"
    "for the message unless [_SMTP] QUEUEMAIL has it wait for the queue run. -odi, -oem,\n"
    "-v and the other flags of sendmail commands that change nothing here are accepted.\n"
    "Exit status: 0 queued; 64 bad arguments or no recipient; 65 the message is too\n"
    "large; 66 standard input cannot be read; 75 the message could not be queued, try\n"
    "again; 78 the configuration cannot be used.\n";

// Flags taken and ignored, and those of them that take a value ("-B 8BITMIME", "-N never").
constexpr std::string_view kIgnored = "BNRVLhXCAOGUemnsv";
constexpr std::string_view kWithValue = "BNRVLhXCA";

enum class Mode { deliver, list, run_queue };

constexpr int kQueueRunLimitMs = 24 * 3600 * 1000;

struct Options {
    Mode mode = Mode::deliver;
    bool from_header = false;  // -t
    bool dot_ends = true;      // cleared by -i, -oi
    Submission submission;
};

int usage(const std::string& text) {
    korvo::report_failure(korvo::kExitUsage, text + " (see korvo-sendmail --help)");
    return korvo::exit_status(korvo::kExitUsage);
}

// Parses the arguments; 0, or the exit status of a usage failure.
int parse(int argc, char** argv, Options& o) {
    int i = 1;
    auto value = [&](const char* arg, std::string& out) -> bool {
        if (arg[2] != '\0') {
            out = arg + 2;
            return true;
        }
        if (i + 1 >= argc) return false;
        out = argv[++i];
        return true;
    };
    for (; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--") == 0) {
            ++i;
            break;
        }
        if (a[0] != '-' || a[1] == '\0') break;
        const std::string_view arg = a;
        if (arg == "-t") {
            o.from_header = true;
        } else if (arg == "-i" || arg == "-oi") {
            o.dot_ends = false;
        } else if (arg == "-bm") {
            o.mode = Mode::deliver;
        } else if (arg == "-bp") {
            o.mode = Mode::list;
        } else if (arg.starts_with("-q")) {
            o.mode = Mode::run_queue;
        } else if (arg[1] == 'f' || arg[1] == 'r') {
            if (!value(a, o.submission.sender)) return usage("-f needs a sender");
        } else if (arg[1] == 'F') {
            if (!value(a, o.submission.full_name)) return usage("-F needs a name");
        } else if (arg[1] == 'o') {
            // -odi, -oem, -oQ... are sendmail's options for its own delivery and errors.
        } else if (kIgnored.find(arg[1]) != std::string_view::npos) {
            std::string ignored;
            if (kWithValue.find(arg[1]) != std::string_view::npos && !value(a, ignored))
                return usage(std::string(arg) + " needs a value");
        } else {
            return usage("unknown flag \"" + std::string(arg) + "\"");
        }
    }
    for (; i < argc; ++i)
        for (std::string& r : korvo::sendmail::parse_addresses(argv[i]))
            o.submission.recipients.push_back(std::move(r));
    return 0;
}

int deliver(Options& o) {
    Message message;
    switch (korvo::sendmail::read_message(stdin, o.dot_ends, message)) {
        case korvo::sendmail::ReadResult::too_large:
            korvo::report_failure(korvo::kExitDataError, "the message is larger than 64 MB");
            return korvo::exit_status(korvo::kExitDataError);
        case korvo::sendmail::ReadResult::failed:
            korvo::report_failure(korvo::kExitNoInput, "standard input cannot be read");
            return korvo::exit_status(korvo::kExitNoInput);
        case korvo::sendmail::ReadResult::ok:
            break;
    }
    if (o.from_header)
        for (std::string& r : korvo::sendmail::header_recipients(message))
            o.submission.recipients.push_back(std::move(r));
    if (o.submission.recipients.empty())
        return usage(o.from_header ? "no recipient in the message's To, Cc or Bcc"
                                   : "no recipient: name one, or give -t");
    korvo::sendmail::remove_bcc(message);
    return korvo::sendmail::submit(message, o.submission);
}

// The tree as the client finds it; 0, or the status of a configuration that cannot be used.
int settle() {
    korvo::derive_config("GSC");
    if (!korvo::spool_directory_usable()) {
        korvo::report_failure(korvo::kExitConfig, korvo::spool_directory_fault());
        return korvo::exit_status(korvo::kExitConfig);
    }
    if (const std::string bad = korvo::first_fatal_config(korvo::kReadByClient); !bad.empty()) {
        korvo::report_failure(korvo::kExitConfig, bad);
        return korvo::exit_status(korvo::kExitConfig);
    }
    korvo::read_program_settings();
    if (korvo::net_startup() == 0) {
        korvo::resolve_local_host();
        korvo::net_cleanup();
    } else {
        korvo::resolve_local_host(true);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (int answered = korvo::answer_help_or_version(argc, argv, "korvo-sendmail", kUsage);
        answered >= 0)
        return answered;
    const char* slash = std::strrchr(argv[0], '/');
    const std::string_view called = slash ? slash + 1 : argv[0];
    korvo::set_program_name(called == "mailq" ? "mailq" : "korvo-sendmail");
    korvo::set_command_mode_failures(true);
    // Standard output is the caller's (cron mails whatever appears there): the log goes to
    // SYSLOG.TXT only.
    ::unsetenv("KORVO_CONSOLE");
    Options o;
    if (called == "mailq") o.mode = Mode::list;
    if (int failed = parse(argc, argv, o); failed != 0) return failed;
    if (int failed = settle(); failed != 0) return failed;
    switch (o.mode) {
        case Mode::list:
            return korvo::list_queue(stdout, false);
        case Mode::run_queue:
            // The run is korvod1's; we wait for it to end, as sendmail -q does.
            if (!plat::start_program("korvod1", {"-qr"})) {
                korvo::report_failure(korvo::kExitUnavailable, "korvod1 cannot be started");
                return korvo::exit_status(korvo::kExitUnavailable);
            }
            plat::wait_for_started(kQueueRunLimitMs);
            return korvo::kExitOk;
        case Mode::deliver:
            break;
    }
    return deliver(o);
}
