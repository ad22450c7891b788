// The SMTP dialogue (see interpreter.h). Verbs are rows of one table, looked at in order.
#include "server/interpreter.h"

#include <string_view>

#include "common/frame.h"
#include "common/host.h"
#include "common/log.h"
#include "platform/text.h"
#include "platform/winsock.h"
#include "server/connections.h"
#include "server/extensions.h"
#include "server/message_text.h"
#include "server/recipients.h"
#include "server/reply.h"
#include "server/spool_writer.h"
#include "server/texts.h"

namespace korvo::server {

namespace {

struct Line {
    int slot;
    SmtpSession& s;
    const std::string& text;  // up to the first zero byte
    const std::string& raw;
    LineEnd end;
};

using Handler = void (*)(const Line&);

// The text from the first "<" on, or nothing.
bool from_angle(const std::string& text, std::string& out) {
    auto p = text.find('<');
    if (p == std::string::npos) return false;
    out = text.substr(p);
    return true;
}

void do_quit(const Line& l) {
    send_reply(l.s, reply::kGoodbye);
    close_connection(l.slot);
}
void do_help(const Line& l) {
    send_reply(l.s, reply::kHelp);
}
void do_turn(const Line& l) {
    send_reply(l.s, reply::kTurn);
}
void do_helo(const Line& l) {
    send_reply(l.s, reply::kHelo);
}
void do_expn(const Line& l) {
    send_reply(l.s, reply::kExpn);
}
void do_noop(const Line& l) {
    send_reply(l.s, reply::kNoop);
}

void do_ehlo(const Line& l) {
    ehlo_command(l.s);
}
void do_starttls(const Line& l) {
    std::string word = l.text.substr(0, l.text.find_last_not_of(' ') + 1);
    if (!plat::equal_nocase(word, "STARTTLS")) return (void)send_reply(l.s, reply::kUnknown);
    starttls_command(l.slot, l.s);
}
void do_auth(const Line& l) {
    auth_command(l.slot, l.s, l.text);
}

void do_rset(const Line& l) {
    reset_transaction(l.s);
    send_reply(l.s, reply::kReset);
}

void do_vrfy(const Line& l) {
    std::string argument;
    if (!from_angle(l.text, argument)) argument = l.text;
    check_recipient(l.s, argument, false);
}

void do_mail(const Line& l) {
    if (l.s.session_state != kStateIdle) return (void)send_reply(l.s, reply::kMailOrder);
    std::string sender;
    if (!from_angle(l.text, sender)) return (void)send_reply(l.s, reply::kSyntax);
    if (static_cast<int>(sender.size()) > kEnvelopeTextLimit) {
        return (void)send_reply(l.s, reply::kPathTooLong);
    }
    if (mail_refused(l.s, l.text)) return;
    switch (open_transaction(l.s, sender)) {
        case OpenResult::ok:
            l.s.session_state |= kStateSender;
            send_reply(l.s, reply::kMailOk, sender.c_str());
            break;
        case OpenResult::failed:
            l.s.session_state = kStateIdle;
            send_reply(l.s, reply::kSpoolError);
            break;
        case OpenResult::no_lock_slot:
            park_line(l.slot, l.raw, l.end, Hold::lock_slot);
            break;
        case OpenResult::closed:
            break;
    }
}

void do_data(const Line& l) {
    if (l.s.session_state != (kStateSender | kStateRecipient)) {
        return (void)send_reply(l.s, reply::kDataOrder);
    }
    l.s.session_state = kStateData;
    send_reply(l.s, reply::kDataGo);
}

void do_rcpt(const Line& l) {
    if (l.s.session_state < kStateSender) return (void)send_reply(l.s, reply::kRcptOrder);
    std::string argument;
    if (!from_angle(l.text, argument)) return (void)send_reply(l.s, reply::kSyntax);
    if (static_cast<int>(argument.size()) > kEnvelopeTextLimit) {
        return (void)send_reply(l.s, reply::kPathTooLong);
    }
    const std::uint32_t id = l.s.connection_id;
    if (check_recipient(l.s, argument, true) == 1 && l.s.connection_id == id) {
        l.s.session_state |= kStateRecipient;
    }
}

struct Verb {
    const char* name;
    Handler handler;
};

constexpr Verb kVerbs[] = {
    {"QUIT", do_quit},
    {"HELP", do_help},
    {"TURN", do_turn},
    {"HELO", do_helo},
    {"RSET", do_rset},
    {"VRFY", do_vrfy},
    {"EXPN", do_expn},
    {"MAIL", do_mail},
    {"SEND", do_mail},
    {"SOML", do_mail},
    {"SAML", do_mail},
    {"DATA", do_data},
    {"RCPT", do_rcpt},
    {"NOOP", do_noop},
    // Service extensions: a client that never names them sees none of their replies.
    {"EHLO", do_ehlo},
    {"STAR", do_starttls},
    {"AUTH", do_auth},
};

bool verb_matches(std::string_view text, const char* verb) {
    if (text.size() < 4) return false;
    for (int i = 0; i < 4; ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != verb[i]) return false;
    }
    return true;
}

void message_text(int slot, SmtpSession& s, const std::string& raw, LineEnd end) {
    TextLine t = message_text_line(raw, end, s.last_end);
    s.last_end = end;
    if (t.end_of_text) {
        if (!refuse_oversized(s)) finish_message(slot);
    } else if (text_fits(s, raw.size() + 2)) {
        write_text_line(s, t.stored);
    }
}

}  // namespace

void send_greeting(SmtpSession& s) {
    send_reply(s, reply::kGreeting, local_host_name.c_str(), kProductWord, korvo::kVersion);
}

void handle_line(int slot, const std::string& raw, LineEnd end, bool again) {
    SmtpSession& s = server_state.session_table[slot];
    if (s.session_state == kStateData) return message_text(slot, s, raw, end);
    s.last_end = end;
    const std::string text = raw.substr(0, raw.find('\0'));
    if (!again && !log_masked_line(s, text)) {
        log_line(server_state.main_window, logfmt::kReceived, static_cast<unsigned>(s.socket),
                 text.c_str());
    }
    if (auth_in_progress(s.ext.auth)) return auth_line(slot, s, text);
    for (const Verb& v : kVerbs) {
        if (verb_matches(text, v.name)) return v.handler(Line{slot, s, text, raw, end});
    }
    send_reply(s, reply::kUnknown);
}

}  // namespace korvo::server
