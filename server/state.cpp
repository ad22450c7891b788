// The server's settings and connection table (see state.h). read_server_settings reads
// KORVO.INI through the profile service; a missing file gives every default.
#include "server/state.h"

#include <algorithm>

#include "common/config.h"
#include "common/config_keys.h"
#include "common/log.h"

namespace korvo::server {

// Turns the text of the INI file into bounded settings and answers questions about the session
// table. Reading a value and correcting its range happen together, and the logging switches are
// handed on last, once their fields are set. The queries derive their answers from the table at
// each call, so no index has to be kept in step with it. Reading SESSIONS changes only the
// setting; slot_count, which bounds find_slot, stays as it was.
ServerSettings server_settings;
ServerState server_state;

namespace {
constexpr int kRelayNetsReadSize = 256;
constexpr int kListenReadSize = 256;  // a comma list of IPv4 and IPv6 addresses
constexpr int kPathReadSize = 256;
// UINT64_MAX has 20 digits; the one place more is for an ending zero.
constexpr int kNumberReadSize = 21;  // a 64-bit decimal number

// Accepts plain decimal digits only: a sign, a blank or a unit makes the whole value count as not
// given, so "10M" yields def and not 10.
std::uint64_t read_size(const char* key, std::uint64_t def) {
    const std::string text = ini_string("_SMTP", key, "", kNumberReadSize);
    if (text.empty()) return def;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return def;
        // Tested before multiplying, so the sum cannot wrap: the bound is 1844674407370955160, and
        // ten times that plus 9 still fits. A larger number becomes UINT64_MAX at once, and
        // characters after that point are not looked at.
        if (value > (UINT64_MAX - 9) / 10) return UINT64_MAX;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}
}  // namespace

void apply_log_settings() {
    program_settings.program = Program::server;
    program_settings.verbose_mode = server_settings.verbose_mode;
    program_settings.debug_mode = server_settings.debug_mode;
    program_settings.console_filter = server_settings.console_filter;
    // The log module takes a signed limit. Without the cap a saturated LOGSIZE of UINT64_MAX would
    // turn into -1.
    log_set_size_limit(
        static_cast<std::int64_t>(std::min<std::uint64_t>(server_settings.log_size, INT64_MAX)));
}

void read_server_settings() {
    ServerSettings& s = server_settings;
    s.queue_interval = static_cast<std::int16_t>(config_int("_SMTP", "TIMER"));
    s.verbose_mode = config_int("_GLOBAL", "VERBOSE") != 0;
    s.debug_mode = config_int("_GLOBAL", "DEBUG") != 0;
    s.console_filter = config_int("_SMTP", "FILTER") != 0;
    s.accept_any = config_int("_SMTP", "ACCEPTANY") != 0;
    s.remote_lists = config_int("_SMTP", "REMOTELISTS") != 0;
    s.queue_mail = static_cast<std::int16_t>(config_int("_SMTP", "QUEUEMAIL"));
    s.port = config_int("_SMTP", "PORT");
    if (s.port <= 0 || s.port > 65535) s.port = kDefaultPort;
    s.listen = ini_string("_SMTP", "LISTEN", "", kListenReadSize);
    s.relay_nets = ini_string("_SMTP", "RELAYNETS", "", kRelayNetsReadSize);
    s.sessions = config_int("_SMTP", "SESSIONS");
    if (s.sessions <= 0) s.sessions = kDefaultSessions;
    if (s.sessions > kSessionSlotsMax) s.sessions = kSessionSlotsMax;
    // One address or network never holds more than half the slots.
    s.peer_limit = config_int("_SMTP", "PEERLIMIT");
    if (s.peer_limit <= 0) s.peer_limit = kDefaultPeerLimit;
    // Needs the corrected session count, so it comes after it. With 20 sessions a limit of 15
    // becomes 10, with 5 it becomes 2; with 1 the max keeps it at 1, since 0 would admit nobody.
    s.peer_limit = std::min(s.peer_limit, std::max(1, s.sessions / 2));
    s.max_size = read_size("MAXSIZE", s.max_size);
    s.max_rcpt = config_int("_SMTP", "MAXRCPT");
    if (s.max_rcpt <= 0) s.max_rcpt = config_default("_SMTP", "MAXRCPT");
    s.log_size = read_size("LOGSIZE", s.log_size);
    s.tls_certificate = ini_string("_SMTP", "TLSCERT", "", kPathReadSize);
    s.tls_key = ini_string("_SMTP", "TLSKEY", "", kPathReadSize);
    s.submission_port = config_int("_SMTP", "SUBMISSION");
    s.sender_check = config_int("_SMTP", "SENDERCHECK") != 0;
    s.dmarc_reject = config_int("_SMTP", "DMARCREJECT") != 0;
    if (s.submission_port < 0 || s.submission_port > 65535) s.submission_port = 0;
    s.submissions_port = config_int("_SMTP", "SUBMISSIONS");
    if (s.submissions_port < 0 || s.submissions_port > 65535) s.submissions_port = 0;
    apply_log_settings();
}

void reset_server_state() {
    server_state.main_window = 0;
    server_state.saved_window_procedure = nullptr;
    server_state.listeners.clear();
    server_state.listener_paused = false;
    server_state.connection_count = 0;
    server_state.slot_count = kDefaultSessions;
    for (auto& s : server_state.session_table)
        s = SmtpSession{};
    server_state.queue_countdown = 2;
    server_state.reply_busy = 0;
    server_state.next_connection_id = 1;
    server_state.reservations = 0;
    server_settings = ServerSettings{};
}

// The numbers do not follow the order of the dialogue, so they must not be compared as progress. A
// closing session shows 0, like an idle one.
int state_number(const SmtpSession& s) {
    switch (s.phase) {
        case Phase::sender:
            return 2;
        case Phase::recipients:
            return 6;
        case Phase::text:
            return 1;
        default:
            return 0;
    }
}

// A connection can go away while its message is still being synced. Its slot stays taken until
// then, or a new connection would overwrite the session that the completion comes back to.
bool slot_is_free(const SmtpSession& s) {
    return s.socket == ws::INVALID_SOCKET && s.pending.step != Step::sync;
}

// Unused slots hold INVALID_SOCKET themselves, so without the first test a search for it would
// return one of them as a connection.
int find_slot(ws::SOCKET sock) {
    if (sock == ws::INVALID_SOCKET) return -1;
    for (int i = 0; i < session_slots(); ++i) {
        if (server_state.session_table[i].socket == sock) return i;
    }
    return -1;
}

// Follows a lock through its three places: counted in reservations while a worker runs, then in
// pending.reserved, then in the session's own pair. Two running, one waiting to be taken and three
// open transactions give 6. A lock_slot of 0 means no lock.
int locks_held() {
    int n = server_state.reservations;
    for (const auto& s : server_state.session_table) {
        n += s.pair.lock_slot != 0 ? 1 : 0;
        n += s.pending.reserved && s.pending.reserved->pair.lock_slot != 0 ? 1 : 0;
    }
    return n;
}

}  // namespace korvo::server
