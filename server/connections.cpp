// Accepting, connection table, notifications and line assembly (see connections.h).
#include "server/connections.h"

#include "common/host.h"
#include "common/lock.h"
#include "common/log.h"
#include "common/net.h"
#include "common/peer_address.h"
#include "common/tls.h"
#include "platform/event.h"
#include "platform/ui.h"
#include "platform/winsock.h"
#include "server/durability.h"
#include "server/extensions.h"
#include "server/interpreter.h"
#include "server/line_assembly.h"
#include "server/listeners.h"
#include "server/lookup_cache.h"
#include "server/relay.h"
#include "server/repeats.h"
#include "server/reply.h"
#include "server/session_limits.h"
#include "server/spool_writer.h"
#include "server/startup.h"
#include "server/texts.h"

namespace korvo::server {

namespace {

// FD_WRITE is asked for as well because replies the socket does not take at once stay in the
// session's output until on_writable sends them.
constexpr long kSessionEvents = ws::FD_READ | ws::FD_WRITE | ws::FD_OOB | ws::FD_CLOSE;
// Reads one resumed session makes before the others get their turn again.
constexpr int kReadsPerTurn = 64;

plat::HWND window() {
    return server_state.main_window;
}

// Slots are reused, so code that held a slot number over a call or a message compares the id too.
// The id alone is not enough: free_session_fields leaves it in place and only the socket shows the
// close.
bool alive(const SmtpSession& s, std::uint32_t id) {
    return s.connection_id == id && s.socket != ws::INVALID_SOCKET;
}

// A session that waits for this server (a step other than the handshake, which waits for
// the peer), or sends its last reply.
bool parked(const SmtpSession& s) {
    return (s.pending.step != Step::none && s.pending.step != Step::handshake) ||
           s.phase == Phase::closing;
}

// A session that waits, or whose replies back up, is not read.
bool input_paused(const SmtpSession& s) {
    // During a TLS handshake the peer's bytes are the handshake's, never lines.
    return parked(s) || output_backed_up(s) || s.pending.step == Step::handshake;
}

void redraw_icon() {
    plat::invalidate(window(), true);
}

// Hands every complete held line to the interpreter, in order, until the session is
// parked, backed up, closed or out of lines. The idle time counts from each complete line.
void process_lines(int slot) {
    SmtpSession& s = server_state.session_table[slot];
    const std::uint32_t id = s.connection_id;
    while (alive(s, id) && !input_paused(s)) {
        if (s.phase == Phase::text) {
            // Message text: every whole line held, in one block.
            if (!handle_text_block(slot)) break;
            s.idle_ticks = 0;
            s.stress_ticks = 0;
        } else {
            auto line = take_line(s);
            if (!line) break;
            s.idle_ticks = 0;
            s.stress_ticks = 0;
            // What a command gathered while it waited belongs to it alone.
            drop_reserved_pair(s);
            s.pending = PendingStep{};
            if (line->too_long) {
                send_reply(s, reply::kLineTooLong);
            } else {
                handle_line(slot, line->text, line->end);
            }
        }
        if (alive(s, id) && s.peer_gone) return close_connection(slot);
        if (alive(s, id) && close_if_over_limits(slot)) return;
    }
}

enum class ReadResult { data, nothing, closed, failed };

ReadResult read_once(int slot) {
    SmtpSession& s = server_state.session_table[slot];
    const int room = receive_room(s);
    if (room <= 0) return ReadResult::nothing;
    // Message text comes in blocks of many lines, read into one block that every session
    // shares (the loop reads one socket at a time): a session holds only the bytes it has
    // not taken yet, not a block of its own, and no read clears room it does not fill.
    static std::string block(static_cast<std::size_t>(std::max(kTextBlockLimit, kReceiveHoldLimit)),
                             '\0');
    const int n = net_recv(s.socket, block.data(), std::min(room, static_cast<int>(block.size())));
    if (n > 0) s.received.append(block.data(), static_cast<std::size_t>(n));
    if (n < 0) {
        const int error = ws::last_error();
        if (error == ws::WSAEWOULDBLOCK) return ReadResult::nothing;
        log_socket_error(window(), "recv", error);
        return ReadResult::failed;
    }
    if (n == 0) return ReadResult::closed;
    // Bytes TLS has decrypted but not handed out show no readiness on the socket.
    if (tls_pending(s.socket)) {
        plat::post_message(window(), WM_SMTP_EVENT, static_cast<plat::WPARAM>(s.socket),
                           ws::FD_READ);
    }
    return ReadResult::data;
}

bool any_free_slot() {
    for (int i = 0; i < session_slots(); ++i)
        if (slot_is_free(server_state.session_table[i])) return true;
    return false;
}

// Every slot is busy: clients wait in the backlog, for a slot that frees within the grace
// time (sessions that end and come again, as a busy client does), or for the 421 after it.
void pause_listener() {
    if (!listening() || server_state.listener_paused) return;
    watch_listeners(0);
    server_state.listener_paused = true;
    plat::set_timer(window(), kBusyTimerId, kBusyGraceMs);
}

void resume_listener() {
    if (!server_state.listener_paused || !listening()) return;
    if (!any_free_slot()) return;
    server_state.listener_paused = false;
    plat::kill_timer(window(), kBusyTimerId);
    watch_listeners(ws::FD_ACCEPT);
    // A client may already wait in the backlog; look at once.
    for (const ws::SOCKET ls : listener_sockets())
        plat::post_message(window(), WM_SMTP_ACCEPT, static_cast<plat::WPARAM>(ls), ws::FD_ACCEPT);
}

// One notification's read: what arrived is interpreted at once.
void read_session(int slot) {
    SmtpSession& s = server_state.session_table[slot];
    if (s.pending.step == Step::handshake) return tls_continue(slot);
    if (input_paused(s)) return;  // read again when the session goes on
    switch (read_once(slot)) {
        case ReadResult::data:
            process_lines(slot);
            break;
        case ReadResult::closed:
            close_connection(slot);
            break;
        case ReadResult::nothing:
        case ReadResult::failed:
            break;
    }
}

// Goes on with a session that may read again: its held lines first, then what the socket
// holds, until it would wait. This also finds the end of the stream of a peer that closed
// (or reset) while the session was parked: what it sent before is still interpreted.
void serve(int slot) {
    SmtpSession& s = server_state.session_table[slot];
    const std::uint32_t id = s.connection_id;
    if (s.peer_gone) return close_connection(slot);
    process_lines(slot);
    for (int reads = 0; alive(s, id) && !input_paused(s); ++reads) {
        // After 64 reads the session posts itself a resume message and returns, so messages of
        // other sessions get in between. on_resume then calls serve again with a fresh count.
        if (reads == kReadsPerTurn) return resume_session(slot);
        switch (read_once(slot)) {
            case ReadResult::data:
                process_lines(slot);
                break;
            case ReadResult::closed:
                return close_connection(slot);
            case ReadResult::nothing:
                // A full receive area with no line in it cannot happen: take_line always
                // makes room. Nothing more to read: the next notification brings more.
                return;
            case ReadResult::failed:
                return;
        }
    }
}

// The socket can take more output.
void on_writable(int slot) {
    SmtpSession& s = server_state.session_table[slot];
    if (s.pending.step == Step::handshake) return tls_continue(slot);
    const bool was_backed_up = output_backed_up(s);
    flush_output(s);
    if (s.peer_gone) return close_connection(slot);
    if (!s.output.empty()) return;
    if (s.phase == Phase::closing) return close_connection(slot);
    if (was_backed_up && !parked(s)) serve(slot);
}

void free_session_fields(SmtpSession& s) {
    s.socket = ws::INVALID_SOCKET;
    s.received.clear();
    s.discarding = false;
    s.output.clear();
    // A message being made durable keeps its step (and the slot) until its syncs are done.
    const bool syncing = s.pending.step == Step::sync;
    s.pending = PendingStep{};
    if (syncing) s.pending.step = Step::sync;
    s.phase = Phase::idle;
}

}  // namespace

void start_listener() {
    if (listening()) {
        log_text(window(), logfmt::kAlreadyListening);
        return;
    }
    open_listeners();
}

void stop_listener() {
    if (ws::is_blocking()) ws::cancel_blocking_call();
    close_listeners(true);
    server_state.listener_paused = false;
    plat::kill_timer(window(), kBusyTimerId);
    drop_connections();
}

void drop_connections() {
    if (ws::is_blocking()) ws::cancel_blocking_call();
    sync_drain();
    for (auto& s : server_state.session_table) {
        if (s.socket == ws::INVALID_SOCKET) continue;
        if (ws::is_blocking()) ws::cancel_blocking_call();
        end_repeats(s);
        forced_close_files(s);
        tls_forget(s.socket);  // the number may come back for a session in the clear
        ws::close_socket(s.socket);
        free_session_fields(s);
        --server_state.connection_count;
    }
    load_changed();
    resume_listener();
    redraw_icon();
}

void on_accept(plat::WPARAM wp, plat::LPARAM lp) {
    const plat::HWND w = window();
    if (plat::hiword(lp) != 0) {
        log_socket_error(w, "async accept err", plat::hiword(lp));
        return;
    }
    if (plat::loword(lp) != ws::FD_ACCEPT) return;
    const std::optional<ListenerKind> kind = listener_kind(static_cast<ws::SOCKET>(wp));
    if (!kind || server_state.listener_paused) return;
    const bool tls_at_once = *kind == ListenerKind::submissions;
    const bool submission = *kind != ListenerKind::smtp;
    int slot = -1;
    for (int i = 0; i < session_slots(); ++i) {
        if (slot_is_free(server_state.session_table[i])) {
            slot = i;
            break;
        }
    }
    if (slot < 0) return pause_listener();
    ws::SockAddrIn peer;
    ws::SOCKET ns = ws::accept(static_cast<ws::SOCKET>(wp), &peer);
    if (ns == ws::INVALID_SOCKET) {
        if (ws::last_error() != ws::WSAEWOULDBLOCK) log_text(w, logfmt::kAcceptFail);
        return;
    }
    SmtpSession& s = server_state.session_table[slot];
    const PeerRefusal refusal = peer_refusal(peer);
    std::string keep_q = std::move(s.pair.entry_path), keep_b = std::move(s.pair.body_path);
    s = SmtpSession{};
    s.pair.entry_path = std::move(keep_q);
    s.pair.body_path = std::move(keep_b);
    s.socket = ns;
    s.peer = peer;
    s.ext.submission = submission;
    s.ext.greet_after_tls = tls_at_once;
    s.connection_id = server_state.next_connection_id++;
    ++server_state.connection_count;
    ws::async_select(ns, w, WM_SMTP_EVENT, kSessionEvents);
    log_line(w, logfmt::kAccepted, static_cast<unsigned>(ns), peer_text(peer).c_str(),
             static_cast<unsigned>(ws::ntohs(peer.port)));
    redraw_icon();
    load_changed();
    if (refusal == PeerRefusal::address) {
        log_line(w, logfmt::kPeerLimit, static_cast<unsigned>(ns), peer_text(peer).c_str(),
                 server_settings.peer_limit);
        send_reply(s, reply::kPeerLimit, local_host_name.c_str());
        close_after_output(slot);
    } else if (refusal == PeerRefusal::network) {
        log_line(w, logfmt::kNetworkLimit, static_cast<unsigned>(ns), peer_text(peer).c_str(),
                 peer.family == ws::AF_INET6_ ? kIpv6SitePrefix : kIpv4SitePrefix,
                 server_settings.peer_limit);
        send_reply(s, reply::kNetworkLimit, local_host_name.c_str());
        close_after_output(slot);
    } else if (tls_at_once) {
        // The client's first bytes are its handshake; the greeting goes inside TLS.
        s.pending.step = Step::handshake;
        tls_continue(slot);
    } else {
        send_greeting(s);
    }
    if (!any_free_slot()) pause_listener();
}

void busy_grace_over() {
    if (!server_state.listener_paused) return (void)plat::kill_timer(window(), kBusyTimerId);
    if (any_free_slot()) return resume_listener();
    // Still every slot busy: whoever waits in the backlog is told so now.
    for (const ws::SOCKET ls : listener_sockets()) {
        for (int i = 0; i < kListenBacklog; ++i) {
            ws::SockAddrIn peer;
            const ws::SOCKET ns = ws::accept(ls, &peer);
            if (ns == ws::INVALID_SOCKET) break;
            refuse_busy(ns, peer);
        }
    }
}

void on_event(plat::WPARAM wp, plat::LPARAM lp) {
    const plat::HWND w = window();
    const auto sock = static_cast<ws::SOCKET>(wp);
    const unsigned event = plat::loword(lp);
    const int error = plat::hiword(lp);
    if (error != 0) {
        if (server_settings.debug_mode || server_settings.verbose_mode) {
            log_line(w, logfmt::kFromSocket, static_cast<unsigned>(sock));
            log_socket_error(w, "async err", error);
        }
        int slot = find_slot(sock);
        if ((error == ws::WSAECONNABORTED || error == ws::WSAECONNRESET) && slot >= 0) {
            close_connection(slot);
        }
        return;
    }
    int slot = find_slot(sock);
    if (slot < 0) {
        if (server_settings.debug_mode) {
            log_line(w, logfmt::kNotInTable, event, static_cast<unsigned>(sock));
        }
        return;
    }
    const bool debug = server_settings.debug_mode;
    const auto u = static_cast<unsigned>(sock);
    const auto i = static_cast<unsigned>(slot);
    switch (event) {
        case ws::FD_READ:
            read_session(slot);
            break;
        case ws::FD_OOB:
            if (debug) log_line(w, logfmt::kOob, u, i);
            read_session(slot);
            break;
        case ws::FD_CLOSE:
            if (debug) log_line(w, logfmt::kClose, u, i);
            if (server_state.session_table[slot].pending.step == Step::handshake) {
                tls_continue(slot);
            } else if (!input_paused(server_state.session_table[slot])) {
                serve(slot);
            }
            break;
        case ws::FD_ACCEPT:
            if (debug) log_line(w, logfmt::kAccept, u, i);
            break;
        case ws::FD_WRITE:
            on_writable(slot);
            break;
        default:
            if (debug) log_line(w, logfmt::kUnknownEvent, u, i, event);
            break;
    }
}

void on_resume(plat::WPARAM wp, plat::LPARAM lp) {
    if (wp >= static_cast<plat::WPARAM>(session_slots())) return;
    const int slot = static_cast<int>(wp);
    SmtpSession& s = server_state.session_table[slot];
    const auto id = static_cast<std::uint32_t>(lp);
    if (!alive(s, id)) return;
    if (s.pending.step == Step::none) {
        if (s.phase != Phase::closing && !output_backed_up(s)) serve(slot);
        return;
    }
    // Steps without a continuation are ended by their own completions.
    if (!s.pending.over || !s.pending.then) return;
    // The wait is over: the command goes on where it waited.
    const Continuation then = std::move(s.pending.then);
    s.pending.then = nullptr;
    s.pending.step = Step::none;
    s.pending.over = false;
    then(slot);
    if (alive(s, id) && !s.peer_gone && close_if_over_limits(slot)) return;
    if (alive(s, id) && (s.peer_gone || !input_paused(s))) serve(slot);
}

void close_connection(int slot) {
    SmtpSession& s = server_state.session_table[slot];
    forced_close_files(s);
    if (s.socket != ws::INVALID_SOCKET) {
        end_repeats(s);
        net_close(window(), s.socket);
        free_session_fields(s);
        --server_state.connection_count;
    }
    load_changed();
    resume_listener();
    redraw_icon();
}

// Closing is a parked phase, so no more lines are read. on_writable closes the session when the
// output is empty, and close_idle_connections does so if the peer never takes it.
void close_after_output(int slot) {
    SmtpSession& s = server_state.session_table[slot];
    if (s.output.empty()) return close_connection(slot);
    s.phase = Phase::closing;
}

void close_all_connections() {
    sync_drain();
    for (int i = 0; i < session_slots(); ++i) {
        SmtpSession& s = server_state.session_table[i];
        if (s.socket == ws::INVALID_SOCKET) continue;
        if (ws::is_blocking()) ws::cancel_blocking_call();
        close_connection(i);
    }
}

// Posts a message instead of calling serve, so the work starts from the message loop and not
// inside the caller. The id goes along, and on_resume drops the message if the slot has changed
// hands.
void resume_session(int slot) {
    const SmtpSession& s = server_state.session_table[slot];
    plat::post_message(window(), WM_SMTP_RESUME, static_cast<plat::WPARAM>(slot),
                       static_cast<plat::LPARAM>(s.connection_id));
}

void wait_in_step(int slot, Step step, Continuation then) {
    PendingStep& p = server_state.session_table[slot].pending;
    p.step = step;
    p.over = false;
    p.then = std::move(then);
}

void step_over(int slot) {
    server_state.session_table[slot].pending.over = true;
    resume_session(slot);
}

void wait_for_lookup(int slot, const std::string& name, Continuation then) {
    SmtpSession& s = server_state.session_table[slot];
    wait_in_step(slot, Step::lookup, std::move(then));
    const std::uint32_t id = s.connection_id;
    const std::string key = name == kPeerLookup ? reverse_lookup_key(s.peer) : name;
    auto done = [slot, id, name, key](std::optional<ws::HostEnt> host, int error) {
        remember_lookup(key, host);
        SmtpSession& t = server_state.session_table[slot];
        if (!alive(t, id) || t.pending.step != Step::lookup) return;  // closed meanwhile
        const bool later = !host && lookup_failed_for_now(error);
        t.pending.answers[name] = HostAnswer{std::move(host), later};
        step_over(slot);
    };
    if (name == kPeerLookup) {
        ws::async_get_host_by_addr(s.peer, done);
    } else if (name.rfind(kMxLookupPrefix, 0) == 0) {
        ws::async_get_mx_by_name(name.substr(kMxLookupPrefix.size()),
                                 [done](std::optional<std::vector<ws::MxRecord>> mx, int error) {
                                     done(exchanger_answer(mx), error);
                                 });
    } else {
        ws::async_get_host_by_name(name, done);
    }
}

// Takes the first record with a usable host, in the order given. A host of "." is a domain's
// statement that it accepts no mail: a list of only "." gives nullopt, while "" followed by
// "mx.example" gives "mx.example" with no addresses.
std::optional<ws::HostEnt> exchanger_answer(const std::optional<std::vector<ws::MxRecord>>& mx) {
    if (!mx) return std::nullopt;
    for (const ws::MxRecord& r : *mx) {
        if (!r.host.empty() && r.host != ".") return ws::HostEnt{r.host, {}};
    }
    return std::nullopt;
}

void close_idle_connections() {
    for (int i = 0; i < session_slots(); ++i) {
        SmtpSession& s = server_state.session_table[i];
        if (s.socket == ws::INVALID_SOCKET) continue;
        if (!s.output.empty()) {
            // Replies that the peer does not take: closed after the same time as silence.
            if (++s.output_ticks <= kIdleTicksLimit) continue;
            log_line(window(), logfmt::kOutputStall, static_cast<unsigned>(s.socket),
                     s.output_ticks - 1);
            close_connection(i);
            continue;
        }
        s.output_ticks = 0;
        // A parked session waits for this server, not for its peer.
        if (parked(s)) continue;
        if (++s.idle_ticks <= kIdleTicksLimit) continue;
        log_line(window(), logfmt::kIdleClose, static_cast<unsigned>(s.socket), s.idle_ticks - 1);
        // A handshake that never ends has no channel left for a reply.
        if (s.pending.step == Step::handshake) {
            close_connection(i);
            continue;
        }
        send_reply(s, reply::kIdle, local_host_name.c_str());
        close_after_output(i);
    }
}

}  // namespace korvo::server
