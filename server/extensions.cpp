// Service extensions of the server (see extensions.h). The credentials of an AUTH exchange
// live only in this file's locals, the exchange state and the worker that checks them; they
// reach no log line. The check runs on a worker thread of its own (a hash costs tens of
// milliseconds by design); its answer comes back posted to the loop, naming slot and
// connection. A failed login is answered after one second per failure so far from the client's
// address (auth_failures.h), and the third of a session closes it, as does an address's
// lockout. On the submission port a MAIL FROM must name an address of the user who logged in
// (sender_check.h).
#include "server/extensions.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <thread>

#include <sys/stat.h>

#include "common/config.h"
#include "common/host.h"
#include "common/log.h"
#include "common/password.h"
#include "common/peer_address.h"
#include "common/spool_store.h"
#include "common/tls.h"
#include "platform/event.h"
#include "platform/files.h"
#include "platform/text.h"
#include "server/auth_failures.h"
#include "server/esmtp.h"
#include "server/reply.h"
#include "server/sender_check.h"
#include "server/session_io.h"
#include "server/spool_writer.h"
#include "server/texts.h"

namespace korvo::server {

namespace {

constexpr plat::UINT kAuthDelayStepMs = 1000;
constexpr std::size_t kMechanismShown = 20;

plat::HWND window() {
    return server_state.main_window;
}

unsigned socket_number(const SmtpSession& s) {
    return static_cast<unsigned>(s.socket);
}

std::string peer_text(const SmtpSession& s) {
    return korvo::peer_text(s.peer);
}

void login_checked(int slot, std::uint32_t id, const std::string& user, bool ok);

void answer_step(int slot, SmtpSession& s, const AuthStep& step) {
    switch (step.kind) {
        case AuthStep::Kind::challenge:
            send_reply(s, reply::kAuthChallenge, step.challenge.c_str());
            return;
        case AuthStep::Kind::unknown:
            send_reply(s, reply::kAuthUnknown);
            return;
        case AuthStep::Kind::malformed:
            send_reply(s, reply::kAuthMalformed);
            return;
        case AuthStep::Kind::cancelled:
            send_reply(s, reply::kAuthCancelled);
            return;
        case AuthStep::Kind::check:
            break;
    }
    // A check costs tens of milliseconds of work (that is the point of the hash): a worker
    // does it while the session waits and the others are served.
    s.pending.step = Step::auth_check;
    const std::uint32_t id = s.connection_id;
    std::thread([slot, id, user = step.user, password = step.password,
                 stored = stored_password_hash(step.user)]() mutable {
        const bool ok = password_matches(password, stored);
        OPENSSL_cleanse(password.data(), password.size());
        plat::post_from_thread([slot, id, user, ok] { login_checked(slot, id, user, ok); });
    }).detach();
}

void login_checked(int slot, std::uint32_t id, const std::string& user, bool ok) {
    SmtpSession& s = server_state.session_table[slot];
    if (s.connection_id != id || s.socket == ws::INVALID_SOCKET ||
        s.pending.step != Step::auth_check)
        return;  // closed meanwhile
    s.pending.step = Step::none;
    if (ok) {
        s.ext.auth_user = user;
        log_line(window(), logfmt::kAuthOk, socket_number(s), user.c_str(), peer_text(s).c_str());
        send_reply(s, reply::kAuthOk);
        resume_session(slot);
        return;
    }
    ++s.ext.auth_failures;
    log_line(window(), logfmt::kAuthFailed, socket_number(s), user.c_str(), peer_text(s).c_str());
    // The answer waits, longer with every failure from the address, whatever connection
    // they came on; the session reads nothing meanwhile.
    s.pending.step = Step::auth_delay;
    const int failures = std::min(note_auth_failure(s.peer), kAuthDelayCap);
    const plat::UINT delay = kAuthDelayStepMs * static_cast<plat::UINT>(failures);
    plat::set_timer(window(), kAuthDelayTimerBase + static_cast<plat::UINT>(slot), delay);
}

// The session starts over inside TLS (RFC 3207): no greeting, no transaction, no login.
void start_over(SmtpSession& s) {
    reset_transaction(s);
    s.phase = Phase::idle;
    s.pending.step = Step::none;
    const bool submission = s.ext.submission;
    s.ext = SessionExtensions{};
    s.ext.submission = submission;
    s.ext.tls = true;
}

}  // namespace

void setup_tls() {
    if (server_settings.tls_certificate.empty()) return;
    const std::string& key =
        server_settings.tls_key.empty() ? server_settings.tls_certificate : server_settings.tls_key;
    // A private key every user of the machine can read is no secret: said, not refused (a
    // group such as ssl-cert may share it on purpose).
    struct stat info {};
    if (::stat(plat::host_path(key).c_str(), &info) == 0 && (info.st_mode & S_IROTH) != 0) {
        log_line(window(), logfmt::kTlsKeyOpen, key.c_str());
    }
    if (tls_server_setup(plat::host_path(server_settings.tls_certificate), plat::host_path(key))) {
        log_line(window(), logfmt::kTlsSetup, server_settings.tls_certificate.c_str());
    }
}

namespace {

// What this session's EHLO offers (and so which parameters its MAIL and RCPT may carry).
EhloOffer session_offer(const SmtpSession& s) {
    EhloOffer offer;
    offer.tls_configured = tls_server_ready();
    offer.tls_active = s.ext.tls;
    offer.max_size = server_settings.max_size;
    return offer;
}

// 555 for a parameter this session was not offered, 501 for a malformed one; false when
// every parameter may be taken. A HELO session reads no parameters at all.
bool parameters_refused(SmtpSession& s, const std::string& text, bool rcpt) {
    if (!s.ext.extended) return false;
    const ParamVerdict verdict = check_parameters(text, rcpt, session_offer(s));
    switch (verdict.check) {
        case ParamCheck::ok:
            return false;
        case ParamCheck::not_offered:
            send_reply(s, reply::kParameterUnknown, verdict.keyword.c_str());
            return true;
        case ParamCheck::bad:
            send_reply(s, reply::kParameterBad, verdict.keyword.c_str());
            return true;
    }
    return false;
}

// An address in UTF-8 is taken only in a transaction whose MAIL gave SMTPUTF8.
bool utf8_refused(SmtpSession& s, const std::string& text) {
    if (!path_has_utf8(text) || s.ext.utf8) return false;
    const auto open = text.find('<');
    const std::string path =
        open == std::string::npos ? text : text.substr(open, text.find('>') - open + 1);
    send_reply(s, reply::kUtf8Required, path.c_str());
    return true;
}

}  // namespace

bool rcpt_refused(SmtpSession& s, const std::string& text) {
    return parameters_refused(s, text, true) || utf8_refused(s, text);
}

void ehlo_command(SmtpSession& s) {
    reset_transaction(s);
    s.phase = Phase::idle;
    s.ext.extended = true;
    const EhloOffer offer = session_offer(s);
    std::vector<std::string> lines = {local_host_name + " pleased to meet you"};
    for (std::string& keyword : ehlo_keywords(offer))
        lines.push_back(std::move(keyword));
    send_reply_lines(s, reply::kEhlo.code, lines);
}

void starttls_command(int slot, SmtpSession& s) {
    if (s.ext.tls) return (void)send_reply(s, reply::kTlsActive);
    if (!tls_server_ready()) return (void)send_reply(s, reply::kTlsUnavailable);
    if (!s.ext.extended) return (void)send_reply(s, reply::kNeedEhlo);
    send_reply(s, reply::kTlsReady);
    // Bytes the client sent after STARTTLS in the clear are never taken as commands.
    s.received.clear();
    s.discarding = false;
    s.pending.step = Step::handshake;
    tls_continue(slot);
}

void tls_continue(int slot) {
    SmtpSession& s = server_state.session_table[slot];
    if (s.pending.step != Step::handshake || s.socket == ws::INVALID_SOCKET) return;
    // The "220" goes out in the clear before the first handshake byte.
    if (!s.output.empty()) flush_output(s);
    if (!s.output.empty()) return;
    std::string reason;
    const int step = tls_server_step(s.socket, reason);
    if (step == 0) return;
    if (step < 0) {
        log_line(window(), logfmt::kTlsFailed, socket_number(s), peer_text(s).c_str(),
                 reason.c_str());
        close_connection(slot);
        return;
    }
    log_line(window(), logfmt::kTlsDone, socket_number(s), peer_text(s).c_str(),
             tls_description(s.socket).c_str());
    const bool greet = s.ext.greet_after_tls;
    start_over(s);
    if (greet) send_greeting(s);
    resume_session(slot);
}

void auth_command(int slot, SmtpSession& s, const std::string& text) {
    if (!s.ext.extended) return (void)send_reply(s, reply::kNeedEhlo);
    if (!s.ext.tls) return (void)send_reply(s, reply::kAuthNeedsTls);
    if (!s.ext.auth_user.empty()) return (void)send_reply(s, reply::kAuthTwice);
    if (s.phase != Phase::idle) return (void)send_reply(s, reply::kAuthInTransaction);
    if (const int left = auth_lockout_left(s.peer); left > 0) {
        log_line(window(), logfmt::kAuthLockedOut, socket_number(s), peer_text(s).c_str(), left);
        send_reply(s, reply::kAuthTooMany, local_host_name.c_str());
        close_after_output(slot);
        return;
    }
    const std::string argument = text.size() > 5 ? text.substr(5) : "";
    answer_step(slot, s, auth_start(s.ext.auth, argument));
}

void auth_line(int slot, SmtpSession& s, const std::string& text) {
    answer_step(slot, s, auth_response(s.ext.auth, text));
}

bool log_masked_line(const SmtpSession& s, const std::string& text) {
    const unsigned number = socket_number(s);
    if (auth_in_progress(s.ext.auth)) {
        log_line(window(), logfmt::kAuthResponse, number);
        return true;
    }
    if (text.size() < 4 || !plat::equal_nocase(std::string_view(text).substr(0, 4), "AUTH")) {
        return false;
    }
    std::string mechanism = text.size() > 5 ? text.substr(5, kMechanismShown) : "";
    mechanism = mechanism.substr(0, mechanism.find(' '));
    log_line(window(), logfmt::kAuthShown, number, mechanism.c_str());
    return true;
}

bool mail_refused(SmtpSession& s, const std::string& text) {
    if (s.ext.submission && s.ext.auth_user.empty()) {
        send_reply(s, reply::kAuthRequired);
        return true;
    }
    if (parameters_refused(s, text, false)) return true;
    s.ext.utf8 = s.ext.extended && has_smtputf8_parameter(text);
    s.ext.eight_bit_declared = s.ext.extended && declares_8bitmime(text);
    s.ext.eight_bit_noted = false;
    if (utf8_refused(s, text)) return true;
    if (s.ext.submission && server_settings.sender_check) {
        const std::string sender = reverse_path(text);
        if (!sender_owned(s.ext.auth_user, sender)) {
            log_line(window(), logfmt::kSenderNotOwned, socket_number(s), s.ext.auth_user.c_str(),
                     sender.c_str());
            send_reply(s, reply::kSenderNotOwned);
            return true;
        }
    }
    const std::optional<std::uint64_t> declared =
        s.ext.extended ? mail_size_parameter(text) : std::nullopt;
    if (declared && over_max_size(*declared, server_settings.max_size)) {
        send_reply(s, reply::kTooBig);
        return true;
    }
    std::optional<std::uint64_t> room = plat::free_space(mail_config.spool_dir);
    // Files kept for reuse hold space that is ours to free: they go before a message is refused.
    if (spool_too_full(room, declared, server_settings.max_size) && give_up_kept_spool_files())
        room = plat::free_space(mail_config.spool_dir);
    if (spool_too_full(room, declared, server_settings.max_size)) {
        log_line(window(), logfmt::kNoRoom, socket_number(s),
                 static_cast<unsigned long long>(*room));
        send_reply(s, reply::kNoRoom);
        return true;
    }
    s.ext.text_bytes = 0;
    s.ext.too_big = false;
    return false;
}

void note_8bit_text(SmtpSession& s, std::string_view line) {
    if (s.ext.eight_bit_noted) return;
    for (const char c : line) {
        if ((static_cast<unsigned char>(c) & 0x80) == 0) continue;
        s.ext.eight_bit_noted = true;
        if (!s.ext.eight_bit_declared)
            log_line(window(), logfmt::kUndeclared8bit, socket_number(s), peer_text(s).c_str());
        return;
    }
}

bool text_fits(SmtpSession& s, std::size_t bytes) {
    s.ext.text_bytes += bytes;
    if (over_max_size(s.ext.text_bytes, server_settings.max_size)) s.ext.too_big = true;
    return !s.ext.too_big;
}

bool refuse_oversized(SmtpSession& s) {
    if (!s.ext.too_big) return false;
    log_line(window(), logfmt::kTooBig, socket_number(s), peer_text(s).c_str(),
             static_cast<unsigned long long>(server_settings.max_size));
    reset_transaction(s);
    s.ext.too_big = false;
    s.ext.text_bytes = 0;
    send_reply(s, reply::kTooBig);
    return true;
}

void auth_delay_over(int slot) {
    if (slot < 0 || slot >= session_slots()) return;
    plat::kill_timer(window(), kAuthDelayTimerBase + static_cast<plat::UINT>(slot));
    SmtpSession& s = server_state.session_table[slot];
    if (s.socket == ws::INVALID_SOCKET || s.pending.step != Step::auth_delay) return;
    s.pending.step = Step::none;
    send_reply(s, reply::kAuthFailed);
    if (s.ext.auth_failures >= kAuthFailureLimit || auth_lockout_left(s.peer) > 0) {
        send_reply(s, reply::kAuthTooMany, local_host_name.c_str());
        close_after_output(slot);
        return;
    }
    resume_session(slot);
}

}  // namespace korvo::server
