// The network layer shared by the three programs: start and end of the socket library, the
// logging of socket errors (with the texts of winsock_errors.h), an outgoing connection
// to a named service on a named host, a send of a whole buffer, a receive, and a close that
// first cancels a blocking call waiting on that socket. Sends and receives on a socket with
// a TLS session (tls.h) go through it. Every failure is logged here and returned
// as -1 (or the failing send's result). Loop thread only; a blocking call inside may dispatch
// messages whose handlers call in again.
#include "common/net.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/tls.h"
#include "platform/event.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace korvo {

ws::WSAData wsa_data;
ws::SockAddrIn net_remote_address;

namespace {

constexpr int kDottedParts = 4;
constexpr int kPartDigits = 3;

struct DefaultPort {
    const char* service;
    int port;
};
constexpr DefaultPort kDefaultPorts[] = {{"smtp", 25}, {"telnet", 23}, {"ftp", 21}, {"pop3", 110}};

struct DefaultProtocol {
    const char* name;
    int number;
};
constexpr DefaultProtocol kDefaultProtocols[] = {{"TCP", 6}, {"UDP", 17}};

constexpr std::size_t kHostLiteralLimit = 255;  // working buffer of a bracketed host text
constexpr int kWouldBlock = 10035;
constexpr int kTimedOut = 10060;
// A peer that takes no data at all for this long ends the send, so one peer that stops
// reading cannot hold the program for ever: the blocking send waits at most this long for
// room, and the retry loop of an asynchronous socket gives up after it.
int send_stall_limit_ms = kSendStallLimitMs;

// atoi of the service name, as the port's 16 bits (overflow clamped, never undefined).
std::uint16_t service_number(const std::string& service) {
    errno = 0;
    long value = std::strtol(service.c_str(), nullptr, 10);
    if (value > 0x7FFFFFFFL) value = 0x7FFFFFFFL;
    if (value < -0x7FFFFFFFL) value = -0x7FFFFFFFL;
    return static_cast<std::uint16_t>(static_cast<int>(value));
}

}  // namespace

std::optional<std::uint32_t> four_part_address(std::string_view value) {
    std::array<unsigned char, kDottedParts> bytes{};
    std::size_t at = 0;
    for (int part = 0; part < kDottedParts; ++part) {
        if (part > 0) {
            if (at >= value.size() || value[at] != '.') return std::nullopt;
            ++at;
        }
        std::size_t digits = 0;
        unsigned number = 0;
        while (at < value.size() && std::isdigit(static_cast<unsigned char>(value[at])) &&
               digits < kPartDigits + 1) {
            number = number * 10 + static_cast<unsigned>(value[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || digits > kPartDigits || number > 255) return std::nullopt;
        bytes[static_cast<std::size_t>(part)] = static_cast<unsigned char>(number);
    }
    if (at != value.size()) return std::nullopt;
    std::uint32_t network_order = 0;  // the bytes as they go on the wire
    std::memcpy(&network_order, bytes.data(), bytes.size());
    return network_order;
}

int net_startup(int failure_box_style) {
    int rc = ws::startup(0x0101, wsa_data);
    if (rc != 0 && failure_box_style >= 0) {
        plat::message_box(0, winsock_error_text(rc), "WSAStartup",
                          static_cast<plat::UINT>(failure_box_style));
    }
    return rc;
}

void net_cleanup() {
    ws::cleanup();
}

std::optional<std::uint32_t> ipv4_of(const ws::SockAddrIn& address) {
    if (address.family != ws::AF_INET6_) return address.addr;
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(address.addr6.data(), kMapped, sizeof kMapped) != 0) return std::nullopt;
    std::uint32_t v4 = 0;
    std::memcpy(&v4, address.addr6.data() + 12, sizeof v4);
    return v4;
}

bool lookup_failed_for_now(int error) {
    constexpr int kTryAgain = 11002;
    constexpr int kNoRecovery = 11003;
    return error == kTryAgain || error == kNoRecovery || error == ws::WSAEINTR;
}

void log_socket_error(plat::HWND window, const char* context, int number) {
    const char* text = winsock_error_text(number);
    if (context) {
        log_line(window, "%s: %s", context, text);
    } else {
        log_text(window, text);
    }
}

ws::SOCKET net_connect_service(const std::string& host, const std::string& service,
                               const std::string& protocol) {
    plat::HWND window = plat::main_window();
    net_remote_address = ws::SockAddrIn{};
    net_remote_address.family = ws::AF_INET_;

    if (std::optional<std::uint16_t> port = ws::get_serv_by_name(service, protocol)) {
        net_remote_address.port = *port;
    } else {
        std::uint16_t number = service_number(service);
        if (number == 0) {
            for (const DefaultPort& row : kDefaultPorts) {
                if (plat::equal_nocase(service, row.service)) {
                    number = static_cast<std::uint16_t>(row.port);
                    break;
                }
            }
        }
        if (number == 0) {
            log_line(window, "can't get \"%s\" service entry", service.c_str());
            return ws::INVALID_SOCKET;
        }
        net_remote_address.port = ws::htons(number);
    }

    // The host's addresses in the order they are tried: IPv6 first, then IPv4.
    std::vector<ws::SockAddrIn> candidates;
    const std::uint16_t port = net_remote_address.port;
    auto add_v4 = [&](std::uint32_t a) {
        ws::SockAddrIn c;
        c.port = port;
        c.addr = a;
        candidates.push_back(c);
    };
    auto add_v6 = [&](const ws::In6Addr& a) {
        ws::SockAddrIn c;
        c.family = ws::AF_INET6_;
        c.port = port;
        c.addr6 = a;
        candidates.push_back(c);
    };
    if (std::optional<ws::HostEnt> entry = ws::get_host_by_name(host);
        entry && (!entry->addresses.empty() || !entry->addresses6.empty())) {
        for (const ws::In6Addr& a : entry->addresses6)
            add_v6(a);
        for (std::uint32_t a : entry->addresses)
            add_v4(a);
    } else {
        std::string text = host;
        if (!text.empty() && text[0] == '[') {
            text = text.substr(1, kHostLiteralLimit);
            if (std::size_t close = text.find(']'); close != std::string::npos) text.resize(close);
        }
        // An address literal: "[1.2.3.4]" or "[IPv6:2001:db8::1]".
        const bool tagged = text.size() > 5 && plat::equal_nocase(text.substr(0, 5), "IPv6:");
        if (const auto v6 = ws::inet_pton6(tagged ? text.substr(5) : text)) {
            add_v6(*v6);
        } else if (std::uint32_t address = ws::inet_addr(text); address != 0xFFFFFFFFu) {
            add_v4(address);
        } else {
            log_line(window, "can't get \"%s\" host entry", text.c_str());
            return ws::INVALID_SOCKET;
        }
    }

    int protocol_number = 0;
    if (std::optional<int> number = ws::get_proto_by_name(protocol)) {
        protocol_number = *number;
    } else {
        for (const DefaultProtocol& row : kDefaultProtocols) {
            if (plat::equal_nocase(protocol, row.name)) protocol_number = row.number;
        }
        if (protocol_number == 0) {
            log_line(window, "can't get \"%s\" protocol entry", protocol.c_str());
            return ws::INVALID_SOCKET;
        }
    }
    // Only the lower-case "udp" asks for datagrams; "UDP" still gets a stream socket.
    int type = protocol == "udp" ? ws::SOCK_DGRAM_ : ws::SOCK_STREAM_;

    for (const ws::SockAddrIn& candidate : candidates) {
        net_remote_address = candidate;
        ws::SOCKET s = ws::socket(candidate.family, type, protocol_number);
        if (s == ws::INVALID_SOCKET) {
            log_socket_error(window, "can't create socket", ws::last_error());
            continue;
        }
        if (ws::connect(s, candidate) != 0) {
            int error = ws::last_error();
            ws::close_socket(s);  // the failed socket is never used again
            log_socket_error(window, "can't connect", error);
            // A cancelled wait (the reply timer, the program ending) tries no further.
            if (error == ws::WSAEINTR) return ws::INVALID_SOCKET;
            continue;
        }
        std::string line = "Connected to " + address_text(candidate) + " port " +
                           std::to_string(ws::ntohs(candidate.port));
        log_text(window, line);
        return s;
    }
    return ws::INVALID_SOCKET;
}

std::string address_text(const ws::SockAddrIn& address) {
    if (address.family == ws::AF_INET6_) return "IPv6:" + ws::inet_ntop6(address.addr6);
    return ws::inet_ntoa(address.addr);
}

void set_send_stall_limit(int milliseconds) {
    send_stall_limit_ms = milliseconds > 0 ? milliseconds : kSendStallLimitMs;
}

void log_send_failure(const char* unsent_data, int remaining, int error) {
    // The unsent data as text: up to its first line end, cut so that the whole line, error
    // text included, fits a log line.
    const char* error_text = winsock_error_text(error);
    const std::size_t frame = std::strlen("[E] didn't send \"\": ") + std::strlen(error_text);
    const std::size_t room =
        frame < static_cast<std::size_t>(kLogTextLimit) ? kLogTextLimit - frame : 0;
    std::string unsent(unsent_data,
                       std::min(static_cast<std::size_t>(remaining > 0 ? remaining : 0), room));
    if (std::size_t end = unsent.find_first_of("\r\n"); end != std::string::npos) {
        unsent.resize(end);
    }
    std::string context = "[E] didn't send \"" + unsent + "\"";
    log_socket_error(plat::main_window(), context.c_str(), error);
}

int net_send(ws::SOCKET s, const char* data, int length, bool secret) {
    int remaining = length;
    const char* next = data;
    const std::chrono::milliseconds stall_limit{send_stall_limit_ms};
    // A blocking socket waits inside send(): give that wait the same limit.
    ws::set_send_timeout(s, send_stall_limit_ms);
    auto last_progress = std::chrono::steady_clock::now();
    while (remaining > 0) {
        int sent = tls_send(s, next, remaining);
        if (sent > 0) {
            next += sent;
            remaining -= sent;
            last_progress = std::chrono::steady_clock::now();
            continue;
        }
        int error = ws::last_error();
        if (error == kWouldBlock) {
            if (std::chrono::steady_clock::now() - last_progress < stall_limit) {
                plat::yield_briefly();
                continue;
            }
            error = kTimedOut;
            sent = ws::SOCKET_ERROR;
        }
        if (secret) {
            log_send_failure("****", 4, error);
        } else {
            log_send_failure(next, remaining, error);
        }
        return sent;
    }
    return length;
}

int net_recv(ws::SOCKET s, char* buffer, int length) {
    return tls_recv(s, buffer, length);
}

ws::SOCKET net_close(plat::HWND window, ws::SOCKET s) {
    if (s == ws::INVALID_SOCKET) return ws::INVALID_SOCKET;
    tls_forget(s);
    if (ws::is_blocking_on(s)) {
        log_line(window, "[%u] cancelling blocking call on close", static_cast<unsigned>(s));
    }
    int result = ws::close_socket(s);  // also ends a blocking call waiting on s (10004)
    log_line(window, "[%u] closing socket (%u)", static_cast<unsigned>(s),
             static_cast<unsigned>(result));
    if (result != 0) log_socket_error(window, "close", ws::last_error());
    return ws::INVALID_SOCKET;
}

}  // namespace korvo
