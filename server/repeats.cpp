// Runs of one command in the log (see repeats.h).
#include "server/repeats.h"

#include <string>

#include "common/log.h"
#include "platform/text.h"
#include "server/texts.h"

namespace korvo::server {

namespace {

// The kind of a command line: its first word, cut to four characters, in capitals.
std::string kind_of(std::string_view text) {
    std::string kind(text.substr(0, std::min<std::size_t>(text.find(' '), 4)));
    for (char& c : kind)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return kind;
}

bool always_logged(std::string_view kind) {
    return kind == "MAIL" || kind == "RCPT" || kind == "SEND" || kind == "SOML" || kind == "SAML";
}

}  // namespace

bool log_this_command(SmtpSession& s, std::string_view text) {
    std::string kind = kind_of(text);
    if (kind != s.repeat_kind || always_logged(kind)) {
        end_repeats(s);
        s.repeat_kind = std::move(kind);
        s.repeat_count = 0;
    }
    ++s.repeat_count;
    s.quiet = s.repeat_count > kRepeatsLogged && !always_logged(s.repeat_kind);
    return !s.quiet;
}

void end_repeats(SmtpSession& s) {
    const int left_out = s.repeat_count - kRepeatsLogged;
    if (left_out > 0 && !always_logged(s.repeat_kind)) {
        log_line(server_state.main_window, logfmt::kRepeated, static_cast<unsigned>(s.socket),
                 s.repeat_kind.c_str(), left_out);
    }
    s.repeat_count = 0;
    s.quiet = false;
}

}  // namespace korvo::server
