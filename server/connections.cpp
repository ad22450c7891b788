// Listener, connection table, notifications and line assembly (see connections.h).
#include "server/connections.h"

#include "common/host.h"
#include "common/lock.h"
#include "common/log.h"
#include "common/net.h"
#include "platform/event.h"
#include "platform/ui.h"
#include "platform/winsock.h"
#include "server/durability.h"
#include "server/interpreter.h"
#include "server/line_assembly.h"
#include "server/reply.h"
#include "server/spool_writer.h"
#include "server/startup.h"
#include "server/texts.h"

namespace korvo::server {

namespace {

constexpr int kAddressNotAvailable = 10049;  // WSAEADDRNOTAVAIL
constexpr long kSessionEvents = ws::FD_READ | ws::FD_OOB | ws::FD_CLOSE;

plat::HWND window() {
    return server_state.main_window;
}

bool alive(const SmtpSession& s, std::uint32_t id) {
    return s.connection_id == id && s.socket != ws::INVALID_SOCKET;
}

bool held(const SmtpSession& s) {
    return s.line_active || s.hold != Hold::none;
}

void redraw_icon() {
    plat::invalidate(window(), true);
}

bool any_free_slot() {
    for (const auto& s : server_state.session_table) {
        if (slot_is_free(s)) return true;
    }
    return false;
}

void pause_listener() {
    if (server_state.listen_socket == ws::INVALID_SOCKET || server_state.listener_paused) return;
    ws::async_select(server_state.listen_socket, window(), WM_SMTP_ACCEPT, 0);
    server_state.listener_paused = true;
}

void resume_listener() {
    if (!server_state.listener_paused || server_state.listen_socket == ws::INVALID_SOCKET) return;
    if (!any_free_slot()) return;
    server_state.listener_paused = false;
    ws::async_select(server_state.listen_socket, window(), WM_SMTP_ACCEPT, ws::FD_ACCEPT);
    // A client may already wait in the backlog; look at once.
    plat::post_message(window(), WM_SMTP_ACCEPT, server_state.listen_socket, ws::FD_ACCEPT);
}

void post_read(const SmtpSession& s) {
    plat::post_message(window(), WM_SMTP_EVENT, static_cast<plat::WPARAM>(s.socket), ws::FD_READ);
}

// Ends a hold on input: notifications on again, and a read for what came meanwhile.
void release_input(SmtpSession& s) {
    s.events_held = false;
    ws::async_select(s.socket, window(), WM_SMTP_EVENT, kSessionEvents);
    post_read(s);
}

// Hands every complete held line to the interpreter, in order, until the connection is
// held, closed or out of lines.
void process_lines(int slot) {
    SmtpSession& s = server_state.session_table[slot];
    const std::uint32_t id = s.connection_id;
    s.line_active = true;
    while (alive(s, id) && s.hold == Hold::none) {
        auto line = take_line(s);
        if (!line) break;
        handle_line(slot, line->text, line->end, false);
    }
    if (s.connection_id == id) {
        s.line_active = false;
        if (alive(s, id) && s.hold == Hold::none && s.events_held) release_input(s);
    }
}

// Reads what is there; false when the connection is gone.
enum class ReadResult { data, nothing, closed, failed };

ReadResult read_once(int slot) {
    SmtpSession& s = server_state.session_table[slot];
    int room = receive_room(s);
    if (room <= 0) return ReadResult::nothing;
    int n = ws::recv(s.socket, s.receive_area.data() + s.receive_count, room, 0);
    if (n < 0) {
        int error = ws::last_error();
        if (error == ws::WSAEWOULDBLOCK) return ReadResult::nothing;
        log_socket_error(window(), "recv", error);
        return ReadResult::failed;
    }
    if (n == 0) return ReadResult::closed;
    s.receive_count += n;
    s.receive_area[s.receive_count] = '\0';
    s.idle_ticks = 0;
    return ReadResult::data;
}

void read_session(int slot) {
    SmtpSession& s = server_state.session_table[slot];
    if (held(s)) {
        hold_input(slot);
        return;
    }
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

// The peer closed (or reset) its side: what it sent before is still interpreted, then the
// connection is closed. A close notice for a socket that still reads nothing new (one left
// over from an earlier connection on the same number) is ignored.
void peer_closed(int slot) {
    SmtpSession& s = server_state.session_table[slot];
    const std::uint32_t id = s.connection_id;
    for (;;) {
        if (held(s)) {
            hold_input(slot);
            return;
        }
        ReadResult r = read_once(slot);
        if (r == ReadResult::data) {
            process_lines(slot);
            if (!alive(s, id)) return;
            continue;
        }
        if (r == ReadResult::nothing && receive_room(s) > 0) return;
        close_connection(slot);
        return;
    }
}

void free_session_fields(SmtpSession& s) {
    s.socket = ws::INVALID_SOCKET;
    s.line_active = false;
    s.events_held = false;
    s.hold = Hold::none;
    s.parked_line.clear();
}

}  // namespace

void start_listener() {
    const plat::HWND w = window();
    if (server_state.listen_socket != ws::INVALID_SOCKET) {
        log_text(w, logfmt::kAlreadyListening);
        return;
    }
    // A LISTEN value that names no address of this host never widens to every address.
    const std::optional<std::uint32_t> listen_on = listen_address(server_settings.listen);
    if (!listen_on) {
        listener_failed(kExitConfig, "bad LISTEN address \"" + server_settings.listen +
                                         "\": not an IPv4 address");
        return;
    }
    ws::SOCKET ls = ws::socket(ws::AF_INET_, ws::SOCK_STREAM_, 6);
    if (ls == ws::INVALID_SOCKET) {
        log_socket_error(w, "socket create", ws::last_error());
        listener_failed(kExitIoError, "cannot create the listening socket");
        return;
    }
    server_state.listen_socket = ls;
    ws::SockAddrIn address;
    address.port = ws::htons(static_cast<std::uint16_t>(server_settings.port));
    address.addr = *listen_on;  // 0: every address of the machine
    log_line(w, logfmt::kStarting, static_cast<unsigned>(ls), ws::inet_ntoa(address.addr).c_str(),
             static_cast<unsigned>(server_settings.port));
    const std::string where =
        ws::inet_ntoa(address.addr) + " port " + std::to_string(server_settings.port);
    auto give_up = [&](const char* context) {
        const int error = ws::last_error();
        log_socket_error(w, context, error);
        if (ws::is_blocking()) ws::cancel_blocking_call();
        ws::close_socket(ls);
        server_state.listen_socket = ws::INVALID_SOCKET;
        if (error == kAddressNotAvailable)
            listener_failed(kExitConfig, "bad LISTEN address \"" + server_settings.listen +
                                             "\": not an address of this host");
        else
            listener_failed(kExitIoError, std::string("cannot listen on ") + where + ": " +
                                              context + ": " + winsock_error_text(error));
    };
    if (ws::bind(ls, address) == ws::SOCKET_ERROR) return give_up("bind");
    if (ws::get_sock_name(ls, address) < 0) return give_up("getsockname");
    if (ws::async_select(ls, w, WM_SMTP_ACCEPT, ws::FD_ACCEPT) != 0) {
        log_socket_error(w, "async select", ws::last_error());
    } else {
        log_line(w, logfmt::kNowAsync, static_cast<unsigned>(ls));
    }
    server_state.listener_paused = false;
    if (ws::listen(ls, kListenBacklog) != 0) return give_up("listen");
    log_line(w, logfmt::kStarted, static_cast<unsigned>(ls), ws::inet_ntoa(address.addr).c_str(),
             static_cast<unsigned>(ws::ntohs(address.port)));
    log_line(w, logfmt::kUsing, wsa_data.description.c_str());
    for (std::uint32_t a : local_addresses) {
        log_line(w, logfmt::kLocalAddress, ws::inet_ntoa(a).c_str());
    }
    log_text(w, logfmt::kAsyncMode);
    listener_started();
}

void stop_listener() {
    if (ws::is_blocking()) ws::cancel_blocking_call();
    if (server_state.listen_socket != ws::INVALID_SOCKET) {
        ws::close_socket(server_state.listen_socket);
        log_line(window(), logfmt::kSocketClosed,
                 static_cast<unsigned>(server_state.listen_socket));
    }
    server_state.listen_socket = ws::INVALID_SOCKET;
    server_state.listener_paused = false;
    drop_connections();
}

void drop_connections() {
    if (ws::is_blocking()) ws::cancel_blocking_call();
    sync_drain();
    for (auto& s : server_state.session_table) {
        if (s.socket == ws::INVALID_SOCKET) continue;
        if (ws::is_blocking()) ws::cancel_blocking_call();
        forced_close_files(s);
        ws::close_socket(s.socket);
        free_session_fields(s);
        --server_state.connection_count;
    }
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
    if (static_cast<ws::SOCKET>(wp) != server_state.listen_socket || server_state.listener_paused)
        return;
    int slot = -1;
    for (int i = 0; i < kSessionSlots; ++i) {
        if (slot_is_free(server_state.session_table[i])) {
            slot = i;
            break;
        }
    }
    if (slot < 0) {
        pause_listener();
        return;
    }
    SmtpSession& s = server_state.session_table[slot];
    s.session_state = kStateReserved;
    ws::SockAddrIn peer;
    ws::SOCKET ns = ws::accept(static_cast<ws::SOCKET>(wp), &peer);
    if (ns == ws::INVALID_SOCKET) {
        s.session_state = kStateIdle;
        if (ws::last_error() != ws::WSAEWOULDBLOCK) log_text(w, logfmt::kAcceptFail);
        return;
    }
    std::string keep_q = std::move(s.pair.entry_path), keep_b = std::move(s.pair.body_path);
    s = SmtpSession{};
    s.pair.entry_path = std::move(keep_q);
    s.pair.body_path = std::move(keep_b);
    s.socket = ns;
    s.peer = peer;
    s.connection_id = server_state.next_connection_id++;
    ++server_state.connection_count;
    ws::async_select(ns, w, WM_SMTP_EVENT, kSessionEvents);
    log_line(w, logfmt::kAccepted, static_cast<unsigned>(ns), ws::inet_ntoa(peer.addr).c_str(),
             static_cast<unsigned>(ws::ntohs(peer.port)));
    redraw_icon();
    send_greeting(s);
    if (!any_free_slot()) pause_listener();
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
            if (held(server_state.session_table[slot])) {
                hold_input(slot);
            } else {
                close_connection(slot);
            }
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
            peer_closed(slot);
            break;
        case ws::FD_ACCEPT:
            if (debug) log_line(w, logfmt::kAccept, u, i);
            break;
        case ws::FD_WRITE:
            break;
        default:
            if (debug) log_line(w, logfmt::kUnknownEvent, u, i, event);
            break;
    }
}

void on_resume(plat::WPARAM wp, plat::LPARAM lp) {
    if (wp >= static_cast<plat::WPARAM>(kSessionSlots)) return;
    const int slot = static_cast<int>(wp);
    SmtpSession& s = server_state.session_table[slot];
    const auto id = static_cast<std::uint32_t>(lp);
    if (!alive(s, id) || s.line_active) return;
    switch (s.hold) {
        case Hold::sync:
            return;
        case Hold::lock_slot:
            if (locks_held() >= kLockSlots) return;
            break;
        case Hold::none:
            break;
    }
    if (s.hold != Hold::none) {
        s.hold = Hold::none;
        std::string line = std::move(s.parked_line);
        s.parked_line.clear();
        s.line_active = true;
        handle_line(slot, line, s.parked_end, true);
        if (s.connection_id == id) s.line_active = false;
        if (!alive(s, id) || s.hold != Hold::none) return;
    }
    process_lines(slot);
    if (alive(s, id) && s.hold == Hold::none && !s.line_active) release_input(s);
}

void close_connection(int slot) {
    SmtpSession& s = server_state.session_table[slot];
    forced_close_files(s);
    if (s.socket != ws::INVALID_SOCKET) {
        net_close(window(), s.socket);
        free_session_fields(s);
        --server_state.connection_count;
    }
    resume_listener();
    redraw_icon();
}

void close_all_connections() {
    sync_drain();
    for (int i = 0; i < kSessionSlots; ++i) {
        SmtpSession& s = server_state.session_table[i];
        if (s.socket == ws::INVALID_SOCKET) continue;
        if (ws::is_blocking()) ws::cancel_blocking_call();
        close_connection(i);
    }
}

void hold_input(int slot) {
    SmtpSession& s = server_state.session_table[slot];
    if (s.socket == ws::INVALID_SOCKET) return;
    s.events_held = true;
    ws::async_select(s.socket, window(), WM_SMTP_EVENT, 0);
}

void resume_session(int slot) {
    const SmtpSession& s = server_state.session_table[slot];
    plat::post_message(window(), WM_SMTP_RESUME, static_cast<plat::WPARAM>(slot),
                       static_cast<plat::LPARAM>(s.connection_id));
}

void park_line(int slot, const std::string& line, LineEnd end, Hold why) {
    SmtpSession& s = server_state.session_table[slot];
    s.parked_line = line;
    s.parked_end = end;
    s.hold = why;
    hold_input(slot);
}

void lock_slot_freed() {
    for (int i = 0; i < kSessionSlots; ++i) {
        if (server_state.session_table[i].hold == Hold::lock_slot) resume_session(i);
    }
}

void close_idle_connections() {
    for (int i = 0; i < kSessionSlots; ++i) {
        SmtpSession& s = server_state.session_table[i];
        if (s.socket == ws::INVALID_SOCKET || held(s)) continue;
        if (++s.idle_ticks <= kIdleTicksLimit) continue;
        log_line(window(), logfmt::kIdleClose, static_cast<unsigned>(s.socket), s.idle_ticks - 1);
        send_reply(s, reply::kIdle, local_host_name.c_str());
        close_connection(i);
    }
}

}  // namespace korvo::server
