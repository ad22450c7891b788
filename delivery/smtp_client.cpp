// The SMTP client session: one TCP connection (TCP_NODELAY) that offers one message to the
// eligible recipients of a list (greeting, EHLO or HELO with STARTTLS and AUTH where they
// apply, MAIL, RCPT..., DATA, body, end of data, QUIT) and sets each offered record's status
// from the answers. Where the program keeps connections (kept_connections.h), a session that
// went through leaves its connection open instead of QUIT, and the next one for the same
// destination starts there with RSET; a kept connection that the peer ended or refuses
// before the message went out is given up and the message offered again, statuses as they
// were, over a fresh one, so nothing is lost or sent twice by the reuse. A failed session
// marks its starting record and every record accepted in it 4 (direct) or 5 (gateway): a
// recipient counts as delivered only after the end of data was answered with "2". A body
// file that cannot be opened fails the session before it starts; one that cannot be read to
// its end, or whose text cannot be sent, ends the connection without the end of data, so the
// peer never takes a part of a message for the whole. The body goes out in large writes as
// DATA text (data_text.h). Every wait for a reply is guarded by the reply timer (id 20, three
// ticks); busy_count refuses a command started from inside a wait. Direct delivery connects
// to the domain's mail exchangers in order, the first that takes the connection carrying the
// session. One session at a time per program; not re-entrant while busy_count is not 0.
// The envelope's delivery report requests (RET, ENVID, NOTIFY, ORCPT) go to a peer that
// offers DSN and to no other.
#include "delivery/smtp_client.h"

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/config.h"
#include "common/dsn.h"
#include "common/host.h"
#include "common/log.h"
#include "common/net.h"
#include "common/tls.h"
#include "delivery/address_labels.h"
#include "delivery/data_text.h"
#include "delivery/done_marks.h"
#include "delivery/engine.h"
#include "delivery/host_wait.h"
#include "delivery/kept_connections.h"
#include "delivery/lookup.h"
#include "delivery/mta_sts.h"
#include "delivery/mx.h"
#include "delivery/outgoing_body.h"
#include "delivery/routing.h"
#include "delivery/signing.h"
#include "delivery/smtp_extensions.h"
#include "platform/event.h"
#include "platform/file.h"

namespace korvo {

namespace {

constexpr std::size_t kReplyLineSize = 1024;
constexpr std::size_t kReplyGiveUp = 924;  // a reply line is given up after this many bytes
constexpr int kReceiveChunk = 82;
constexpr int kCommandSize = 1024;             // MAIL with its path, BODY, SMTPUTF8, RET and ENVID
constexpr std::size_t kBodyBlock = 64 * 1024;  // body bytes read, and text sent, at a time
constexpr int kBodyUnsent = 106;               // the body could not be read or sent
constexpr int kResultReset = 108;              // a kept connection did not answer RSET with "2"
constexpr const char* kEndOfData = "\r\n.";

// The two programs' wordings of the client's log lines.
struct ClientWording {
    const char* command;
    const char* end_of_data;
};
constexpr ClientWording kAgentWording{"[%u] OUT> \"%s\"", "[%u] OUT> EOM"};
constexpr ClientWording kClientWording{"[%u]> \"%s\"", "[%u]> EOM"};
constexpr const char* kRcptLog = "[%u]>\"%s\"";

const ClientWording& wording() {
    return program_settings.program == Program::client ? kClientWording : kAgentWording;
}

// The last reply line read, the lines of the last whole reply, and what arrived after its
// line feed (used by the next read).
struct ReplyState {
    std::string line;
    std::vector<std::string> lines;
    std::string carry;
};
ReplyState reply;

plat::HWND window() {
    return plat::main_window();
}

void start_reply_timer() {
    engine.reply_timer = kReplyTimerTicks;
    if (!plat::set_timer(window(), kReplyTimerId, kReplyTimerPeriodMs)) {
        log_line(window(), "failed to create timer");
    }
}

void stop_reply_timer() {
    plat::kill_timer(window(), kReplyTimerId);
}

// The return path: the sender's address up to its ">" (trailing parameters are not ours to
// pass on), with this host's name added to a bare name. The null path "<>" stays as it is.
std::string return_path(const std::string& sender) {
    std::string path = sender.substr(
        0, sender.find('>') == std::string::npos ? sender.size() : sender.find('>') + 1);
    if (path.empty()) return "<>";
    if (path.find('@') != std::string::npos || path == "<>") return path;
    const auto gt = path.find('>');
    if (gt != std::string::npos) return path.insert(gt, "@" + local_host_name);
    if (path.find('<') == std::string::npos) path.insert(0, "<");
    return path + "@" + local_host_name + ">";
}

bool offered(const recipient_record& r, const std::string& host, int route) {
    if (r.status != status_new && r.status != status_remote && r.status != status_direct_failed) {
        return false;
    }
    return route == kRouteGateway || equal_nocase(r.host, host);
}

// The record's address as RCPT gives it; a_labels: its domain as A-labels (ascii_path).
std::string rcpt_path(const recipient_record& r, bool a_labels) {
    const std::string path = "<" + r.user + "@" + r.host + ">";
    if (!a_labels) return path;
    return ascii_path(path).value_or(path);
}

// Offers every eligible record; returns the records the server accepted. Only a 5xx reply
// refuses a recipient for good: a 4xx reply is a passing condition (the recipient waits for
// the next run, as after a failed session), and no reply at all (connection lost, reply
// timer) ends the offers and fails the session (lost set).
std::vector<recipient_record*> offer_recipients(ws::SOCKET s, const std::string& host,
                                                recipient_record* start, int route, bool a_labels,
                                                bool& lost) {
    const auto failed_status = static_cast<std::uint16_t>(status_direct_failed + route);
    std::vector<recipient_record*> accepted;
    const bool peer_dsn = peer_offer(s).dsn;
    lost = false;
    for (recipient_record* r = first_recipient(start); r && r->next; r = r->next) {
        if (!offered(*r, host, route)) continue;
        // A peer that offers DSN takes the recipient's report requests over with it.
        const std::string command = "RCPT To:" + rcpt_path(*r, a_labels) +
                                    (peer_dsn ? recipient_dsn_words(r->dsn) : std::string());
        log_line(window(), kRcptLog, static_cast<unsigned>(s), command.c_str());
        send_line(s, command);
        const int code = smtp_reply(s);
        if (code == '2') {
            r->status = status_accepted;
            r->relayed = !peer_dsn;
            accepted.push_back(r);
        } else if (code == '5') {
            r->status = status_refused;
        } else {
            r->status = failed_status;
            if (code != '4') {
                lost = true;
                break;
            }
        }
    }
    return accepted;
}

// A message with 8-bit text that cannot be made 7-bit, for a peer that does not take 8-bit:
// every record the session would offer fails for good (reported in the notice).
void mark_unconvertible(const std::string& host, recipient_record* start, int route) {
    log_line(window(), "[E] 8-bit text cannot be converted for %s, which does not offer 8BITMIME",
             host.c_str());
    for (recipient_record* r = first_recipient(start); r && r->next; r = r->next)
        if (offered(*r, host, route)) r->status = status_unconvertible;
}

bool has_utf8(std::string_view text) {
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0x80) != 0) return true;
    return false;
}

// Whether the return path or an address the session would offer is in UTF-8.
bool envelope_has_utf8(const std::string& sender, const std::string& host, recipient_record* start,
                       int route) {
    if (has_utf8(return_path(sender))) return true;
    for (recipient_record* r = first_recipient(start); r && r->next; r = r->next)
        if (offered(*r, host, route) && (has_utf8(r->user) || has_utf8(r->host))) return true;
    return false;
}

// A UTF-8 transaction the peer cannot take: every record the session would offer fails for
// good (reported in the notice).
void mark_not_taken(const std::string& host, recipient_record* start, int route, const char* why) {
    log_line(window(), "[E] %s %s", host.c_str(), why);
    for (recipient_record* r = first_recipient(start); r && r->next; r = r->next)
        if (offered(*r, host, route)) r->status = status_utf8_refused;
}

// For a peer without SMTPUTF8, where domains go as A-labels: a record whose local part is in
// UTF-8 has no such form and fails for good (reported in the notice); the others go on.
// False when the return path has none, or no record is left: then nothing goes.
bool keep_ascii_records(const std::string& sender, const std::string& host, recipient_record* start,
                        int route) {
    if (!ascii_path(return_path(sender))) return false;
    bool left = false;
    for (recipient_record* r = first_recipient(start); r && r->next; r = r->next) {
        if (!offered(*r, host, route)) continue;
        if (ascii_path(rcpt_path(*r, false))) {
            left = true;
            continue;
        }
        log_line(window(), "[E] %s does not offer SMTPUTF8 for the UTF-8 address %s@%s",
                 host.c_str(), r->user.c_str(), r->host.c_str());
        r->status = status_utf8_refused;
    }
    return left;
}

// One connection's try at the message. A kept connection starts at RSET, a fresh one at the
// greeting; data_ended tells that the end of data went out, so the outcome is the peer's.
struct Attempt {
    ws::SOCKET s = ws::INVALID_SOCKET;
    std::string peer;
    bool reused = false;
    bool use_tls = true;
    bool retry_in_clear = false;
    bool data_ended = false;
    std::vector<recipient_record*> accepted;
};

// Steps from the greeting (or the RSET) to the answer of the end of data; the session
// result code.
int run_session(Attempt& a, const std::string& host, const std::string& body,
                const std::string& sender, recipient_record* start, int route) {
    const ws::SOCKET s = a.s;
    a.retry_in_clear = false;
    a.data_ended = false;
    a.accepted.clear();
    if (a.reused) {
        smtp_command(s, "RSET");
        if (smtp_reply(s) != '2') return kResultReset;
    } else {
        if (smtp_reply(s) != '2') return 100;
        if (const int failed =
                smtp_open_session(s, a.peer, host, route, a.use_tls, a.retry_in_clear);
            failed != 0) {
            return failed;
        }
    }
    // 8-bit text goes declared to a peer that takes it, converted to one that does not.
    const OutgoingBody out(body, peer_offer(s).eight_bit_mime);
    if (out.unconvertible()) {
        mark_unconvertible(host, start, route);
        return 0;
    }
    if (out.path().empty()) return kBodyUnsent;
    // An address in UTF-8 is declared with SMTPUTF8 where that is offered; where it is not,
    // its domain goes as A-labels, and only a UTF-8 local part cannot go. Header fields in
    // UTF-8 are declared where SMTPUTF8 is offered and go as before where it is not.
    const bool utf8_envelope = envelope_has_utf8(sender, host, start, route);
    const bool utf8 = peer_offer(s).smtputf8 && (utf8_envelope || out.utf8_headers());
    const bool a_labels = utf8_envelope && !peer_offer(s).smtputf8;
    if (a_labels && !keep_ascii_records(sender, host, start, route)) {
        mark_not_taken(host, start, route, "does not offer SMTPUTF8 for a UTF-8 address");
        return 0;
    }
    const std::string dsn_words =
        peer_offer(s).dsn ? message_dsn_words(message_dsn_of(sender)) : std::string();
    const std::string from =
        a_labels ? ascii_path(return_path(sender)).value_or("") : return_path(sender);
    smtp_command(s, "MAIL From:%s%s%s%s", from.c_str(), out.declare_8bit() ? " BODY=8BITMIME" : "",
                 utf8 ? " SMTPUTF8" : "", dsn_words.c_str());
    if (const int code = smtp_reply(s); code != '2') {
        // A peer that refuses the UTF-8 transaction for good will not take it later either.
        if (code == '5' && utf8) {
            mark_not_taken(host, start, route, "refused the SMTPUTF8 transaction");
            return 0;
        }
        return 102;
    }
    bool lost = false;
    a.accepted = offer_recipients(s, host, start, route, a_labels, lost);
    if (lost) return 103;
    if (a.accepted.empty()) return 0;
    smtp_command(s, "DATA");
    if (smtp_reply(s) != '3') return 104;
    for (const std::string& line : dkim_signature_lines(out.path()))
        if (send_line(s, line) <= 0) return kBodyUnsent;
    if (!send_body(s, out.path())) return kBodyUnsent;
    a.data_ended = true;
    smtp_command(s, "%s", kEndOfData);
    if (smtp_reply(s) != '2') return 105;
    note_sent(a.accepted);  // before QUIT: a run after a cut-off one does not send them again
    return 0;
}

// The statuses of a list's records, to be put back when a kept connection fails before its
// message went out and the message is offered again over a fresh one.
std::vector<std::pair<recipient_record*, std::uint16_t>> statuses_of(recipient_record* start) {
    std::vector<std::pair<recipient_record*, std::uint16_t>> saved;
    for (recipient_record* r = first_recipient(start); r && r->next; r = r->next)
        saved.emplace_back(r, r->status);
    return saved;
}

// Connects to the first of the peers that takes the connection. A connect is guarded by the
// reply timer too: one that never completes (the peer drops our SYN) or that the system gave
// up on counts as a host that did not answer (timed_out), and no further peer is tried, as
// after a silent greeting.
ws::SOCKET connect_to_peer(const std::vector<std::string>& peers, int route, std::string& peer,
                           bool& timed_out) {
    timed_out = false;
    for (const std::string& candidate : peers) {
        log_line(window(), "[x] connecting to %s (%u)", candidate.c_str(),
                 static_cast<unsigned>(route));
        start_reply_timer();
        const ws::SOCKET s = net_connect_service(candidate, "SMTP", "tcp");
        stop_reply_timer();
        if (s != ws::INVALID_SOCKET) {
            peer = candidate;
            ws::set_no_delay(s);
            return s;
        }
        if (engine.timer_fired || ws::last_error() == ws::WSAETIMEDOUT) {
            timed_out = true;
            break;
        }
    }
    return ws::INVALID_SOCKET;
}

// Says QUIT on a connection and closes it; inside DATA (the body not sent) a QUIT would be
// taken as text, so the connection just ends and the peer drops what it never saw end. A
// peer whose reply the timer gave up on (or whose connection was lost) is not waited for
// again: its connection just ends.
void end_connection(ws::SOCKET s, bool inside_data, bool abandoned = false) {
    if (!inside_data && !abandoned && engine.busy_count == 0) {
        smtp_command(s, "QUIT");
        smtp_reply(s);
    }
    net_close(window(), s);
}

}  // namespace

int smtp_deliver(const std::string& host, const std::string& body, const std::string& sender,
                 recipient_record* start, int route) {
    const auto failed_status = static_cast<std::uint16_t>(status_direct_failed + route);
    if (engine.network_absent) {
        log_line(window(), "No network loaded.  Not connecting to %s.", host.c_str());
        start->status = failed_status;
        return 100;
    }
    // A body that cannot be opened would go out as an empty message: the attempt fails here.
    if (!plat::File::open(body, "r")) {
        log_line(window(), "[E] failed to open file %s", body.c_str());
        start->status = failed_status;
        return kBodyUnsent;
    }
    // A session started from inside another one's wait must not lose the outer connection.
    const ws::SOCKET outer = engine.open_socket;
    // Bytes left over from another connection are no reply of this one: a session starts with
    // an empty reply state, and a nested session gives the outer one its own back.
    ReplyState outer_reply = std::exchange(reply, ReplyState{});
    const auto give_back = [&] {
        engine.open_socket = outer;
        if (outer != ws::INVALID_SOCKET) reply = std::move(outer_reply);
    };

    Attempt a;
    KeptConnection connection;
    int result = -1;
    if (auto kept = take_kept_connection(host, route); kept && used_up(*kept)) {
        engine.open_socket = kept->socket;
        end_connection(kept->socket, false);
    } else if (kept) {
        connection = std::move(*kept);
        log_line(window(), "[x] reusing connection to %s (%u)", connection.peer.c_str(),
                 static_cast<unsigned>(route));
        a.s = engine.open_socket = connection.socket;
        a.peer = connection.peer;
        a.reused = true;
        const auto saved = statuses_of(start);
        result = run_session(a, host, body, sender, start, route);
        if (result != 0 && !a.data_ended) {
            // The peer ended or refused the kept connection before the message went out: it
            // is offered again, as it was, over a fresh one.
            for (const auto& [r, status] : saved)
                r->status = status;
            a.s = net_close(window(), a.s);
            reply = ReplyState{};
            result = -1;
        }
    }
    if (result == -1) {
        // The gateway is reached by its own name; a domain through its mail exchangers.
        std::vector<std::string> peers{host};
        if (route != kRouteGateway) {
            mail_route found = find_mail_route(host);
            if (found.kind != route_kind::hosts) {
                start->status = route_failure_status(*start, found.kind);
                give_back();
                return 0;
            }
            peers = std::move(found.hosts);
            // A domain's MTA-STS policy in enforce mode names the only exchangers to try.
            if (const auto policy = sts_policy_for(host))
                peers = sts_allowed_hosts(host, *policy, peers);
        }
        // A host that let the reply timer run out lately would only hold this agent again.
        if (const std::int64_t left = host_wait_left(host); left > 0) {
            log_line(window(), "%s did not answer lately: next try in %lld seconds", host.c_str(),
                     static_cast<long long>(left));
            start->status = failed_status;
            give_back();
            return 0;
        }
        a = Attempt{};
        engine.timer_fired = false;
        bool connect_timed_out = false;
        a.s = connect_to_peer(peers, route, a.peer, connect_timed_out);
        if (a.s == ws::INVALID_SOCKET) {
            if (peers.empty()) log_line(window(), "[E] no mail exchanger for %s", host.c_str());
            if (connect_timed_out) host_timed_out(host);
            start->status = failed_status;
            give_back();
            return 0;
        }
        engine.open_socket = a.s;
        connection = KeptConnection{a.s, host, route, a.peer, 0, std::chrono::steady_clock::now()};
        result = run_session(a, host, body, sender, start, route);
        if (a.retry_in_clear) {
            // A peer whose TLS does not work still gets its mail, as it would without STARTTLS.
            log_line(window(), "TLS with %s failed: connecting again without TLS", a.peer.c_str());
            a.s = net_close(window(), a.s);
            a.s = net_connect_service(a.peer, "SMTP", "tcp");
            engine.open_socket = a.s;
            reply = ReplyState{};
            if (a.s != ws::INVALID_SOCKET) {
                ws::set_no_delay(a.s);
                a.use_tls = false;
                result = run_session(a, host, body, sender, start, route);
            }
        }
    }
    if (result != 0 && engine.timer_fired && !a.reused) host_timed_out(host);
    if (result == 0 && !a.reused) host_answered(host);
    if (result != 0) {
        log_line(window(), "Delivery to %s failed - %u", host.c_str(),
                 static_cast<unsigned>(result));
        start->status = failed_status;
        for (recipient_record* r : a.accepted)
            r->status = failed_status;
    }
    if (result == 0 && a.s != ws::INVALID_SOCKET && reply.carry.empty()) {
        // The next entry for this destination goes over the same connection.
        connection.socket = a.s;
        ++connection.transactions;
        if (keep_connection(std::move(connection))) a.s = ws::INVALID_SOCKET;
    }
    if (a.s != ws::INVALID_SOCKET)
        end_connection(a.s, result == kBodyUnsent, result != 0 && engine.abort_flag);
    give_back();
    return result;
}

void smtp_end_kept_connections() {
    for (const KeptConnection& c : take_all_kept_connections()) {
        const ws::SOCKET outer = engine.open_socket;
        ReplyState outer_reply = std::exchange(reply, ReplyState{});
        engine.open_socket = c.socket;
        end_connection(c.socket, false);
        engine.open_socket = outer;
        reply = std::move(outer_reply);
    }
}

int smtp_command(ws::SOCKET s, const char* format, ...) {
    char text[kCommandSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const std::string command(text);
    if (command == kEndOfData) {
        log_line(window(), wording().end_of_data, static_cast<unsigned>(s));
        // The last body line already ended with CR LF: the end of data is the line ".".
        return send_line(s, ".");
    }
    log_line(window(), wording().command, static_cast<unsigned>(s), text);
    return send_line(s, command);
}

int smtp_secret_command(ws::SOCKET s, const std::string& command, const std::string& shown) {
    log_line(window(), wording().command, static_cast<unsigned>(s), shown.c_str());
    return send_line(s, command, true);
}

int smtp_start_tls(ws::SOCKET s, const std::string& host, bool verify) {
    if (s == ws::INVALID_SOCKET || engine.busy_count != 0) return 0;
    // Nothing that arrived before the handshake may be read as if it came over TLS.
    reply.carry.clear();
    ++engine.busy_count;
    start_reply_timer();
    const int done = tls_client_start(s, host, verify);
    stop_reply_timer();
    --engine.busy_count;
    return done;
}

const std::vector<std::string>& smtp_reply_lines() {
    return reply.lines;
}

int send_line(ws::SOCKET s, const std::string& text, bool secret) {
    if (s == ws::INVALID_SOCKET) return -1;
    if (engine.busy_count != 0) {
        log_line(window(), "command in progress, ignored");
        return -1;
    }
    ++engine.busy_count;
    const std::string line = text + "\r\n";
    const int sent = net_send(s, line.data(), static_cast<int>(line.size()), secret);
    --engine.busy_count;
    return sent;
}

int smtp_reply(ws::SOCKET s) {
    if (s == ws::INVALID_SOCKET) return 0;
    ++engine.busy_count;
    reply.lines.clear();
    do {
        if (reply.line.size() > 3) reply.line[3] = '\0';
        smtp_read_reply(s);
        log_text(window(), reply.line);
        reply.lines.push_back(reply.line);
    } while (reply.line.size() > 3 && reply.line[3] == '-');
    --engine.busy_count;
    return reply.line.empty() ? 0 : static_cast<unsigned char>(reply.line[0]);
}

int smtp_read_reply(ws::SOCKET s) {
    if (s == ws::INVALID_SOCKET) return 0;
    ++engine.busy_count;
    stop_reply_timer();
    reply.line.clear();
    engine.abort_flag = false;

    bool complete = false;
    if (!reply.carry.empty()) {
        const auto lf = reply.carry.find('\n');
        if (lf != std::string::npos) {
            reply.line = reply.carry.substr(0, lf + 1);
            reply.carry.erase(0, lf + 1);
            complete = true;
        } else {
            reply.line = std::move(reply.carry);
            reply.carry.clear();
        }
    }
    if (!complete) {
        start_reply_timer();
        int got = 1;
        char chunk[kReceiveChunk];
        while (reply.line.size() < kReplyGiveUp && !engine.abort_flag) {
            got = net_recv(s, chunk, kReceiveChunk);
            if (got <= 0) break;
            stop_reply_timer();
            const std::string_view fresh(chunk, static_cast<std::size_t>(got));
            const auto end = fresh.find_first_of(std::string_view("\n\0", 2));
            if (end != std::string_view::npos) {
                reply.line.append(fresh.substr(0, end + 1));
                reply.carry.assign(fresh.substr(end + 1));
                break;
            }
            reply.line.append(fresh);
            start_reply_timer();
        }
        stop_reply_timer();
        if (got < 0) {
            log_socket_error(window(), "rl-recv", ws::last_error());
            engine.abort_flag = true;
        } else if (got == 0) {
            engine.abort_flag = true;
        }
    }
    // The line ends at a zero byte; trailing line feeds, returns and blanks are dropped.
    reply.line.resize(reply.line.find('\0') == std::string::npos ? reply.line.size()
                                                                 : reply.line.find('\0'));
    while (!reply.line.empty() &&
           (reply.line.back() == '\n' || reply.line.back() == '\r' || reply.line.back() == ' ')) {
        reply.line.pop_back();
    }
    if (reply.line.size() >= kReplyLineSize) reply.line.resize(kReplyLineSize - 1);
    --engine.busy_count;
    return static_cast<int>(reply.line.size());
}

int send_body(ws::SOCKET s, const std::string& body_path) {
    ++engine.busy_count;
    auto body = plat::File::open(body_path, "rb");
    if (!body) {
        log_line(window(), "[E] failed to open file %s", body_path.c_str());
        --engine.busy_count;
        return 0;
    }
    // The file is read and sent in blocks: the wire text of one block goes out in one send.
    bool ok = true;
    DataText wire;
    std::string block(kBodyBlock, '\0');
    const auto send_wire = [&] {
        std::string& text = wire.text();
        if (text.empty()) return true;
        const int sent = net_send(s, text.data(), static_cast<int>(text.size()));
        if (sent < static_cast<int>(text.size())) {
            log_line(window(), "[X] send error %u != %u",
                     static_cast<unsigned>(sent < 0 ? 0 : sent),
                     static_cast<unsigned>(text.size()));
            return false;
        }
        text.clear();
        return true;
    };
    for (int got; ok && (got = body->read(block.data(), static_cast<int>(block.size()))) > 0;) {
        wire.add(std::string_view(block.data(), static_cast<std::size_t>(got)));
        ok = send_wire();
    }
    if (ok && body->error()) {
        log_line(window(), "[E] failed to read file %s", body_path.c_str());
        ok = false;
    }
    // The last line may lack its line end; the end of data needs one before it.
    if (ok) {
        wire.finish();
        ok = send_wire();
    }
    --engine.busy_count;
    return ok ? 1 : 0;
}

}  // namespace korvo
