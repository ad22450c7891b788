// Peer limits, busy refusals, stress mode and per-session limits (see session_limits.h).
#include "server/session_limits.h"

#include <string>

#include "common/host.h"
#include "common/log.h"
#include "common/peer_address.h"
#include "platform/event.h"
#include "server/relay.h"
#include "server/reply.h"
#include "server/session_io.h"
#include "server/texts.h"

namespace korvo::server {

namespace {

// Bounds what peers can take of the session table. A new peer is counted against the sessions
// already there, and the share of used slots switches the stress flag, which starts or stops a
// one-second timer. While the flag is set, stress_tick closes idle sessions and
// close_if_over_limits tolerates fewer errors. Error and junk counts live in the session and start
// over when a message is taken.
bool stress = false;

plat::HWND window() {
    return server_state.main_window;
}

// Loopback peers and RELAYNETS.
bool exempt_from_peer_limit(const ws::SockAddrIn& peer) {
    return peer_is_loopback(peer) || peer_in_nets(peer, relay_nets);
}

// Asks slot_is_free rather than looking at the socket, since a slot whose peer has gone stays in
// use while its message is in the sync step.
int slots_in_use() {
    int n = 0;
    for (int i = 0; i < session_slots(); ++i)
        n += slot_is_free(server_state.session_table[i]) ? 0 : 1;
    return n;
}

// A session that waits for this server (or is inside DATA), not for its peer.
bool spared_under_stress(const SmtpSession& s) {
    switch (s.pending.step) {
        case Step::sync:
        case Step::lookup:
        case Step::reserve:
        case Step::auth_check:
        case Step::auth_delay:
            return true;
        case Step::none:
        case Step::handshake:
            // With no step that waits on this server, only a session receiving message text is
            // spared.
            return s.phase == Phase::text;
    }
    return false;
}

// Logs before replying, because close_after_output may close the connection at once when no output
// waits.
void close_for(int slot, const Reply& reply, const char* log_format, int count) {
    SmtpSession& s = server_state.session_table[slot];
    log_line(window(), log_format, static_cast<unsigned>(s.socket), count,
             peer_text(s.peer).c_str());
    send_reply(s, reply, local_host_name.c_str());
    close_after_output(slot);
}

}  // namespace

PeerRefusal peer_refusal(const ws::SockAddrIn& peer) {
    if (exempt_from_peer_limit(peer)) return PeerRefusal::none;
    const std::string address = peer_key(peer), network = peer_network_key(peer);
    int same_address = 0, same_network = 0;
    for (int i = 0; i < session_slots(); ++i) {
        const SmtpSession& s = server_state.session_table[i];
        // A session that is closing still counts as long as it has its socket.
        if (s.socket == ws::INVALID_SOCKET) continue;
        same_address += peer_key(s.peer) == address ? 1 : 0;
        same_network += peer_network_key(s.peer) == network ? 1 : 0;
    }
    const int limit = server_settings.peer_limit;
    // The limit is the number allowed: with 4, four sessions found from the address refuse the
    // next. The address is tested first, so it is the reason given when both counts are reached.
    if (same_address >= limit) return PeerRefusal::address;
    if (same_network >= limit) return PeerRefusal::network;
    return PeerRefusal::none;
}

// This socket has no session, so the line is sent directly instead of through a session's output.
void refuse_busy(ws::SOCKET s, const ws::SockAddrIn& peer) {
    log_line(window(), logfmt::kBusy, static_cast<unsigned>(s), peer_text(peer).c_str(),
             session_slots());
    // A fresh socket's buffer takes the one short line; what it does not take is lost with
    // the connection, which is closed either way.
    const std::string line = reply_text(reply::kBusy, local_host_name.c_str()) + "\r\n";
    ws::send(s, line.data(), static_cast<int>(line.size()), 0);
    ws::close_socket(s);
}

void load_changed() {
    const int used = slots_in_use();
    // Whole-number form of the percentage: of 10 slots, 8 in use give 800 >= 800 and stress is on,
    // while 7 give 700 and it is off.
    const bool now = used * 100 >= session_slots() * kStressPercent;
    if (now == stress) return;
    stress = now;
    log_line(window(), now ? logfmt::kStressOn : logfmt::kStressOff, used, session_slots());
    if (now) {
        // Idle seconds are counted afresh from the start of this stress period, so ticks left from
        // an earlier one close nobody early.
        for (int i = 0; i < session_slots(); ++i)
            server_state.session_table[i].stress_ticks = 0;
        plat::set_timer(window(), kStressTimerId, kStressTimerPeriodMs);
    } else {
        plat::kill_timer(window(), kStressTimerId);
    }
}

bool under_stress() {
    return stress;
}

void stress_tick() {
    if (!stress) {
        plat::kill_timer(window(), kStressTimerId);
        return;
    }
    for (int i = 0; i < session_slots(); ++i) {
        SmtpSession& s = server_state.session_table[i];
        if (s.socket == ws::INVALID_SOCKET || spared_under_stress(s)) continue;
        // Ticks 1 to 10 pass and the 11th closes, so the log, taking one off, reports 10 seconds.
        if (++s.stress_ticks <= kStressIdleSeconds) continue;
        log_line(window(), logfmt::kStressIdle, static_cast<unsigned>(s.socket), s.stress_ticks - 1,
                 peer_text(s.peer).c_str());
        // A handshake has no channel for a reply, and a peer that takes no output would
        // hold the slot on for its 421: both are closed at once.
        if (s.pending.step == Step::handshake || s.phase == Phase::closing || !s.output.empty()) {
            close_connection(i);
            continue;
        }
        send_reply(s, reply::kIdle, local_host_name.c_str());
        close_after_output(i);
    }
}

bool close_if_over_limits(int slot) {
    SmtpSession& s = server_state.session_table[slot];
    // A closing session is left alone, so it does not get a second limit reply while its output
    // drains.
    if (s.socket == ws::INVALID_SOCKET || s.phase == Phase::closing) return false;
    // queue_reply counts the 5xx replies; under stress the first one is enough.
    const int error_limit = stress ? 1 : kErrorLimit;
    if (s.errors >= error_limit) {
        close_for(slot, reply::kErrorLimit, logfmt::kErrorLimit, s.errors);
        return true;
    }
    if (s.junk >= kJunkLimit) {
        close_for(slot, reply::kJunkLimit, logfmt::kJunkLimit, s.junk);
        return true;
    }
    return false;
}

// Only counts; the closing is left to close_if_over_limits, which acts once the count is 100.
void count_junk(SmtpSession& s) {
    ++s.junk;
}

void message_taken(SmtpSession& s) {
    s.errors = 0;
    s.junk = 0;
}

}  // namespace korvo::server
