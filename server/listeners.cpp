// korvod's listeners on every LISTEN address (see listeners.h).
#include "server/listeners.h"

#include "common/host.h"
#include "common/log.h"
#include "common/net.h"
#include "common/peer_address.h"
#include "common/tls.h"
#include "platform/text.h"
#include "server/extensions.h"
#include "server/startup.h"
#include "server/state.h"
#include "server/texts.h"

namespace korvo::server {

namespace {

// Opens the SMTP port on the LISTEN addresses first, then the submission ports on those addresses
// that took it. The open sockets are kept in server_state.listeners, which the query, watch and
// close functions walk. Accept events reach the main window as WM_SMTP_ACCEPT messages, so that
// window must exist before anything is opened. A failure travels as the name of the failed call
// beside the socket layer's last error, and the caller judges it: on the SMTP port it ends the
// attempt unless an empty LISTEN met a machine without IPv6, on a submission port it is only
// logged.
constexpr int kAddressNotAvailable = 10049;        // WSAEADDRNOTAVAIL
constexpr int kAddressFamilyNotSupported = 10047;  // WSAEAFNOSUPPORT

plat::HWND window() {
    return server_state.main_window;
}

// The text a listener's log lines give its address: "127.0.0.1", "[IPv6:::1]".
std::string where(const ws::SockAddrIn& address) {
    return peer_text(address);
}

// An address as LISTEN writes it: "127.0.0.1", "::1".
std::string entry_text(const ws::SockAddrIn& address) {
    if (address.family == ws::AF_INET6_) return ws::inet_ntop6(address.addr6);
    return ws::inet_ntoa(address.addr);
}

// One listening socket on the address and port: bound, watched and listening; or the
// context of the call that failed, with the socket closed (last_error kept).
const char* open_one(ws::SockAddrIn address, int port, ws::SOCKET& out) {
    // The address is a private copy: the port is written into it and getsockname overwrites it,
    // while the caller's entry stays as parsed for the next port.
    const plat::HWND w = window();
    out = ws::INVALID_SOCKET;
    const ws::SOCKET ls = ws::socket(address.family, ws::SOCK_STREAM_, 6);
    if (ls == ws::INVALID_SOCKET) return "socket create";
    address.port = ws::htons(static_cast<std::uint16_t>(port));
    log_line(w, logfmt::kStarting, static_cast<unsigned>(ls), where(address).c_str(),
             static_cast<unsigned>(port));
    const char* failed = nullptr;
    // The first failing call ends the chain and names itself. Accept events are requested before
    // listen, so no connection can arrive while nobody is told of it. After getsockname the
    // address holds the port really bound, which the last log line shows.
    if (ws::bind(ls, address) == ws::SOCKET_ERROR) {
        failed = "bind";
    } else if (ws::get_sock_name(ls, address) < 0) {
        failed = "getsockname";
    } else if (ws::async_select(ls, w, WM_SMTP_ACCEPT, ws::FD_ACCEPT) != 0) {
        failed = "async select";
    } else if (ws::listen(ls, kListenBacklog) != 0) {
        failed = "listen";
    }
    if (failed) {
        // The error is read before the clean-up, whose own socket calls could replace it, and put
        // back afterwards because callers read last_error once this returns.
        const int error = ws::last_error();
        if (ws::is_blocking()) ws::cancel_blocking_call();
        ws::close_socket(ls);
        ws::set_last_error(error);
        return failed;
    }
    log_line(w, logfmt::kNowAsync, static_cast<unsigned>(ls));
    log_line(w, logfmt::kStarted, static_cast<unsigned>(ls), where(address).c_str(),
             static_cast<unsigned>(ws::ntohs(address.port)));
    out = ls;
    return nullptr;
}

// The submission ports beside the SMTP port on the same address. Failures are logged; the
// SMTP port serves on.
void open_submission(const ws::SockAddrIn& address, int port, ListenerKind kind) {
    // Port 0 switches this submission port off.
    if (port == 0) return;
    ws::SOCKET ls = ws::INVALID_SOCKET;
    if (const char* failed = open_one(address, port, ls)) {
        log_socket_error(window(), failed, ws::last_error());
        return;
    }
    server_state.listeners.push_back({ls, kind});
}

// A machine without IPv6 cannot take the IPv6 wildcard: the wildcard's failure to be made or
// bound for that reason is not the user's fault.
bool no_ipv6_here(const ws::SockAddrIn& address, int error) {
    // Only an IPv6 address can match. A bind refused with 10049 counts here for an IPv6 address,
    // while the same error on an IPv4 address stays a real failure.
    return address.family == ws::AF_INET6_ &&
           (error == kAddressFamilyNotSupported || error == kAddressNotAvailable);
}

}  // namespace

std::optional<std::vector<ws::SockAddrIn>> listen_addresses(const std::string& value,
                                                            std::string* bad) {
    // A LISTEN of blanks counts as empty. The IPv4 wildcard stands first, so it is bound before
    // the IPv6 one is tried.
    if (plat::trim_blanks(value).empty()) {
        ws::SockAddrIn any6;
        any6.family = ws::AF_INET6_;
        return std::vector<ws::SockAddrIn>{ws::SockAddrIn{}, any6};
    }
    return parse_address_list(value, bad);
}

bool open_listeners() {
    const plat::HWND w = window();
    // The same test as in listen_addresses. It tells an implied IPv6 wildcard, which may be
    // missing, from a "::" written by the user, which must be bound.
    const bool every_address = plat::trim_blanks(server_settings.listen).empty();
    std::string bad;
    const std::optional<std::vector<ws::SockAddrIn>> addresses =
        listen_addresses(server_settings.listen, &bad);
    if (!addresses) {
        listener_failed(kExitConfig,
                        "bad LISTEN address \"" + bad + "\": not an IPv4 or IPv6 address");
        return false;
    }
    // Addresses whose SMTP port opened; a skipped IPv6 wildcard never enters, so no submission
    // port is tried on it.
    std::vector<ws::SockAddrIn> bound;
    for (const ws::SockAddrIn& address : *addresses) {
        ws::SOCKET ls = ws::INVALID_SOCKET;
        const char* failed = open_one(address, server_settings.port, ls);
        if (!failed) {
            server_state.listeners.push_back({ls, ListenerKind::smtp});
            bound.push_back(address);
            continue;
        }
        // Saved at once, since the logging and closing below could change the last error.
        const int error = ws::last_error();
        log_socket_error(w, failed, error);
        if (every_address && no_ipv6_here(address, error)) {
            log_line(w, logfmt::kNoIpv6Listener, winsock_error_text(error));
            continue;
        }
        // All or nothing: the listeners opened for earlier addresses are closed too, so a failed
        // start leaves none behind.
        close_listeners(false);
        // With an address listed that this host lacks, the configuration is at fault; a port
        // already in use, for example, ends in the I/O status instead.
        if (error == kAddressNotAvailable)
            listener_failed(kExitConfig, "bad LISTEN address \"" + entry_text(address) +
                                             "\": not an address of this host");
        else
            listener_failed(kExitIoError, "cannot listen on " + where(address) + " port " +
                                              std::to_string(server_settings.port) + ": " + failed +
                                              ": " + winsock_error_text(error));
        return false;
    }
    server_state.listener_paused = false;
    log_line(w, logfmt::kUsing, wsa_data.description.c_str());
    for (std::uint32_t a : local_addresses)
        log_line(w, logfmt::kLocalAddress, ws::inet_ntoa(a).c_str());
    log_text(w, logfmt::kAsyncMode);
    // Must come before tls_server_ready is asked, and so before any submissions port is opened.
    setup_tls();
    // TLS from the first byte needs a certificate to show.
    const bool submissions = server_settings.submissions_port != 0 && tls_server_ready();
    if (server_settings.submissions_port != 0 && !submissions)
        log_line(w, logfmt::kNoSubmissionsTls, server_settings.submissions_port);
    // Runs only after every SMTP listener has been settled, so a failed start never has submission
    // ports open.
    for (const ws::SockAddrIn& address : bound) {
        open_submission(address, server_settings.submission_port, ListenerKind::submission);
        if (submissions)
            open_submission(address, server_settings.submissions_port, ListenerKind::submissions);
    }
    listener_started();
    return true;
}

void close_listeners(bool log) {
    // The sockets are closed first and the list emptied after the walk, so a second call finds
    // nothing and closes no handle twice.
    for (const Listener& l : server_state.listeners) {
        ws::close_socket(l.socket);
        if (log) log_line(window(), logfmt::kSocketClosed, static_cast<unsigned>(l.socket));
    }
    server_state.listeners.clear();
}

bool listening() {
    // A submission listener alone does not count.
    for (const Listener& l : server_state.listeners)
        if (l.kind == ListenerKind::smtp) return true;
    return false;
}

std::optional<ListenerKind> listener_kind(ws::SOCKET s) {
    // INVALID_SOCKET never matches, so a caller may pass a socket that was never opened.
    for (const Listener& l : server_state.listeners)
        if (l.socket == s && s != ws::INVALID_SOCKET) return l.kind;
    return std::nullopt;
}

void watch_listeners(long events) {
    // Each call replaces the events asked for before. With 0 the sockets stay open and listening,
    // so clients can still queue in the backlog until FD_ACCEPT is asked for again.
    for (const Listener& l : server_state.listeners)
        ws::async_select(l.socket, window(), WM_SMTP_ACCEPT, events);
}

std::vector<ws::SOCKET> listener_sockets() {
    // A copy, so the caller's walk is not upset when listeners are opened or closed meanwhile.
    std::vector<ws::SOCKET> out;
    for (const Listener& l : server_state.listeners)
        out.push_back(l.socket);
    return out;
}

}  // namespace korvo::server
