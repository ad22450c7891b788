// The SMTP dialogue (see interpreter.h). Verbs are rows of one table, looked at in order:
// verb, the phases where it is allowed, the reply elsewhere, and its action.
#include "server/interpreter.h"

#include <string_view>
#include <utility>

#include "common/frame.h"
#include "common/host.h"
#include "common/lock.h"
#include "common/log.h"
#include "common/peer_address.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/winsock.h"
#include "server/extensions.h"
#include "server/line_assembly.h"
#include "server/lookup_cache.h"
#include "server/message_text.h"
#include "server/recipients.h"
#include "server/repeats.h"
#include "server/reply.h"
#include "server/session_io.h"
#include "server/session_limits.h"
#include "server/spool_writer.h"
#include "server/texts.h"
#include "server/verdicts.h"

namespace korvo::server {

namespace {

struct Line {
    int slot;
    SmtpSession& s;
    const std::string& text;  // up to the first zero byte
};

using Handler = void (*)(const Line&);

// The text from the first "<" on, or nothing.
bool from_angle(const std::string& text, std::string& out) {
    auto p = text.find('<');
    if (p == std::string::npos) return false;
    // Everything after the "<" is kept, closing bracket and parameters included; on false, out is
    // left untouched.
    out = text.substr(p);
    return true;
}

void do_quit(const Line& l) {
    send_reply(l.s, reply::kGoodbye);
    close_after_output(l.slot);
}
void do_help(const Line& l) {
    send_reply(l.s, reply::kHelp);
}
void do_turn(const Line& l) {
    send_reply(l.s, reply::kTurn);
}
void do_helo(const Line& l) {
    // A greeting with HELO, even after an EHLO, makes a session without service extensions.
    l.s.ext.extended = false;
    l.s.helo = greeting_name(l.text);
    send_reply(l.s, reply::kHelo);
}
void do_expn(const Line& l) {
    send_reply(l.s, reply::kExpn);
}
void do_noop(const Line& l) {
    send_reply(l.s, reply::kNoop);
}

void do_ehlo(const Line& l) {
    l.s.helo = greeting_name(l.text);
    ehlo_command(l.s);
}
void do_starttls(const Line& l) {
    const std::string word = l.text.substr(0, l.text.find_last_not_of(' ') + 1);
    if (!plat::equal_nocase(word, "STARTTLS")) return (void)send_reply(l.s, reply::kUnknown);
    starttls_command(l.slot, l.s);
}
void do_auth(const Line& l) {
    auth_command(l.slot, l.s, l.text);
}

void do_rset(const Line& l) {
    reset_transaction(l.s);
    l.s.phase = Phase::idle;
    send_reply(l.s, reply::kReset);
}

// VRFY's decision; a host it needs is looked up first and the decision made again with
// the answers so far, until no lookup is left.
void verify(int slot, const std::string& argument) {
    SmtpSession& s = server_state.session_table[slot];
    std::string lookup;
    if (check_recipient(s, argument, false, lookup) == CheckResult::lookup) {
        wait_for_lookup(slot, lookup, [argument](int at) { verify(at, argument); });
    }
}

void do_vrfy(const Line& l) {
    std::string argument;
    if (!from_angle(l.text, argument)) argument = l.text;
    verify(l.slot, argument);
}

// The peer's name for the Received line: "name [1.2.3.4]" when the reverse lookup found one,
// else the address literal alone ("[1.2.3.4]", "[IPv6:2001:db8::1]").
std::string peer_name_from(const std::optional<ws::HostEnt>& host, const ws::SockAddrIn& address) {
    const std::string literal = address_literal(address);
    if (host && !host->name.empty()) return host->name + " " + literal;
    return literal;
}

// A MAIL past its checks opens its transaction, once a worker has reserved its spool pair
// when that has to wait.
void open_mail(int slot, const std::string& sender) {
    SmtpSession& s = server_state.session_table[slot];
    switch (open_transaction(slot, sender)) {
        case OpenResult::ok:
            s.phase = Phase::sender;
            s.rcpts = 0;
            send_reply(s, reply::kMailOk, sender.c_str());
            break;
        case OpenResult::failed:
            s.phase = Phase::idle;
            send_reply(s, reply::kSpoolError);
            break;
        case OpenResult::no_lock_slot:
            // Waiting for another transaction to end could take as long as that client
            // likes: told to come back instead.
            s.phase = Phase::idle;
            log_line(server_state.main_window, logfmt::kNoLockSlot, static_cast<unsigned>(s.socket),
                     lock_slot_count());
            send_reply(s, reply::kNoLockSlot);
            break;
        case OpenResult::reserving:
            wait_in_step(slot, Step::reserve, [sender](int at) { open_mail(at, sender); });
            break;
        case OpenResult::closed:
            break;
    }
}

// The peer's name goes into the Received line: the reverse lookup of its address is made
// (or a recent answer taken) before the transaction opens.
void name_peer_then_open(int slot, const std::string& sender) {
    SmtpSession& s = server_state.session_table[slot];
    if (s.peer_name.empty()) {
        auto answer = s.pending.answers.find(kPeerLookup);
        std::optional<ws::HostEnt> recent;
        if (answer != s.pending.answers.end()) {
            s.peer_name = peer_name_from(answer->second.host, s.peer);
        } else if (cached_lookup(reverse_lookup_key(s.peer), recent)) {
            s.peer_name = peer_name_from(recent, s.peer);
        } else {
            return wait_for_lookup(slot, kPeerLookup,
                                   [sender](int at) { name_peer_then_open(at, sender); });
        }
    }
    open_mail(slot, sender);
}

// The MAIL's checks run once, when it is read; a wait after them goes on from where it was.
void do_mail(const Line& l) {
    std::string sender;
    if (!from_angle(l.text, sender)) return (void)send_reply(l.s, reply::kSyntax);
    if (static_cast<int>(sender.size()) > kEnvelopeTextLimit) {
        return (void)send_reply(l.s, reply::kPathTooLong);
    }
    if (mail_refused(l.s, l.text)) return;
    name_peer_then_open(l.slot, sender);
}

void do_data(const Line& l) {
    l.s.phase = Phase::text;
    send_reply(l.s, reply::kDataGo);
    entry_complete(l.s);
}

// The RCPT's decision, after the hosts it needs are looked up (see verify).
void add_recipient(int slot, const std::string& argument) {
    SmtpSession& s = server_state.session_table[slot];
    std::string lookup;
    switch (check_recipient(s, argument, true, lookup)) {
        case CheckResult::accepted:
            ++s.rcpts;
            s.phase = Phase::recipients;
            break;
        case CheckResult::lookup:
            wait_for_lookup(slot, lookup, [argument](int at) { add_recipient(at, argument); });
            break;
        case CheckResult::refused:
            break;
    }
}

void do_rcpt(const Line& l) {
    std::string argument;
    if (!from_angle(l.text, argument)) return (void)send_reply(l.s, reply::kSyntax);
    if (static_cast<int>(argument.size()) > kEnvelopeTextLimit) {
        return (void)send_reply(l.s, reply::kPathTooLong);
    }
    if (rcpt_refused(l.s, l.text)) return;
    if (l.s.rcpts >= server_settings.max_rcpt) {
        // The client sends the rest in another transaction; one that goes on regardless is
        // no nearer to a message.
        count_junk(l.s);
        return (void)send_reply(l.s, reply::kTooManyRcpts);
    }
    add_recipient(l.slot, argument);
}

// The phases a verb is allowed in, as a set.
constexpr unsigned bit(Phase p) {
    // Each phase takes one bit of an unsigned, so the enumerator values must stay below its width.
    return 1u << static_cast<unsigned>(p);
}
constexpr unsigned kAnyPhase = bit(Phase::idle) | bit(Phase::sender) | bit(Phase::recipients);
// Fills the reply column of rows allowed in kAnyPhase; a row narrowed to fewer phases needs a real
// reply instead.
constexpr Reply kNoReply{0, ""};

struct Verb {
    // Four capital letters, since verb_matches folds only the client's text and reads exactly four
    // characters here.
    const char* name;
    unsigned phases;     // where the verb is allowed
    Reply out_of_order;  // the reply everywhere else
    Handler action;
};

// The order rules of a transaction: MAIL only outside one, RCPT after MAIL, DATA after an
// accepted RCPT. Every other verb is allowed in every command phase.
constexpr Verb kVerbs[] = {
    {"QUIT", kAnyPhase, kNoReply, do_quit},
    {"HELP", kAnyPhase, kNoReply, do_help},
    {"TURN", kAnyPhase, kNoReply, do_turn},
    {"HELO", kAnyPhase, kNoReply, do_helo},
    {"RSET", kAnyPhase, kNoReply, do_rset},
    {"VRFY", kAnyPhase, kNoReply, do_vrfy},
    {"EXPN", kAnyPhase, kNoReply, do_expn},
    {"MAIL", bit(Phase::idle), reply::kMailOrder, do_mail},
    {"SEND", bit(Phase::idle), reply::kMailOrder, do_mail},
    {"SOML", bit(Phase::idle), reply::kMailOrder, do_mail},
    {"SAML", bit(Phase::idle), reply::kMailOrder, do_mail},
    {"DATA", bit(Phase::recipients), reply::kDataOrder, do_data},
    {"RCPT", bit(Phase::sender) | bit(Phase::recipients), reply::kRcptOrder, do_rcpt},
    {"NOOP", kAnyPhase, kNoReply, do_noop},
    // Service extensions: a client that never names them sees none of their replies.
    {"EHLO", kAnyPhase, kNoReply, do_ehlo},
    {"STAR", kAnyPhase, kNoReply, do_starttls},
    {"AUTH", kAnyPhase, kNoReply, do_auth},
};

// What follows the fourth letter is not looked at, so "mail", "MAIL FROM:<a>" and "MAILX" all
// match MAIL.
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
    } else if (!t.nothing && text_fits(s, raw.size() + 2)) {
        note_8bit_text(s, raw);
        write_text_line(s, t.stored);
    }
}

}  // namespace

bool handle_text_block(int slot) {
    const plat::ProfileBatch one_check_of_the_ini;
    SmtpSession& s = server_state.session_table[slot];
    const std::string_view held = s.received;
    std::string block;
    std::size_t used = 0;
    bool taken = false;
    bool ended = false;
    while (const auto piece = next_text_piece(held.substr(used))) {
        taken = true;
        used += piece->used;
        const LineEnd previous = std::exchange(s.last_end, piece->end);
        const std::size_t mark = block.size();
        const TextStep step = store_text_line(block, piece->text, piece->end, previous);
        if (step == TextStep::end_of_text) {
            ended = true;
            break;
        }
        if (step == TextStep::nothing) continue;
        if (text_fits(s, piece->text.size() + 2)) {
            note_8bit_text(s, piece->text);
            block.push_back('\n');
        } else {
            block.resize(mark);
        }
    }
    s.received.erase(0, used);
    if (!block.empty()) write_text(s, block);
    if (ended && !refuse_oversized(s)) finish_message(slot);
    return taken;
}

namespace {

// Commands that a client may repeat without end and never come nearer to a message.
bool moves_no_transaction(std::string_view verb) {
    for (const char* junk : {"NOOP", "RSET", "VRFY", "HELP", "EXPN", "TURN"})
        if (verb == junk) return true;
    return false;
}

// A NUL or Ctrl-Z has no place in a command (and would end the text of a stored line).
bool has_control_byte(const std::string& raw) {
    // This needs the raw line: the text handed to the verbs is cut at the first zero byte and
    // would never show one.
    return raw.find('\0') != std::string::npos || raw.find('\x1a') != std::string::npos;
}

}  // namespace

void handle_line(int slot, const std::string& raw, LineEnd end) {
    // One command reads many settings; KORVO.INI is looked at once for all of them.
    const plat::ProfileBatch one_check_of_the_ini;
    SmtpSession& s = server_state.session_table[slot];
    if (s.phase == Phase::text) return message_text(slot, s, raw, end);
    s.last_end = end;
    const std::string text = raw.substr(0, raw.find('\0'));
    // The replies of a line left out of the log are left out with it.
    struct QuietForThisLine {
        SmtpSession& s;
        ~QuietForThisLine() { s.quiet = false; }
    } quiet_ends{s};
    if (log_this_command(s, text) && !log_masked_line(s, text)) {
        log_line(server_state.main_window, logfmt::kReceived, static_cast<unsigned>(s.socket),
                 text.c_str());
    }
    if (auth_in_progress(s.ext.auth)) return auth_line(slot, s, text);
    if (has_control_byte(raw)) return (void)send_reply(s, reply::kBadCharacter);
    for (const Verb& v : kVerbs) {
        if (!verb_matches(text, v.name)) continue;
        if (moves_no_transaction(v.name)) count_junk(s);
        if ((v.phases & bit(s.phase)) == 0) return (void)send_reply(s, v.out_of_order);
        return v.action(Line{slot, s, text});
    }
    count_junk(s);
    send_reply(s, reply::kUnknown);
}

}  // namespace korvo::server
