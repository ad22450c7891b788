// The network layer shared by the programs: socket library start and end, the fixed WinSock
// error texts, an outgoing TCP connection to a named service, a send of a whole buffer, and a
// close that first cancels a blocking call. Failures are logged here and returned as -1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/winsock_errors.h"
#include "platform/types.h"
#include "platform/winsock.h"

namespace korvo {

extern ws::WSAData wsa_data;
// The program-wide remote address, cleared and filled anew by every net_connect_service.
extern ws::SockAddrIn net_remote_address;

// 0, or the WinSock error number. With a message-box style (the programs differ: 0x30, 0x10)
// a failure is also shown in a box with no owner, caption "WSAStartup", the error text.
int net_startup(int failure_box_style = -1);
void net_cleanup();
// A strict IPv4 address of four decimal numbers ("192.0.2.1"), in network byte order;
// nullopt for anything else (no short forms, no hex, no blanks).
std::optional<std::uint32_t> four_part_address(std::string_view text);
void log_socket_error(plat::HWND window, const char* context, int number);
// Whether a name lookup's error is a passing failure of the name service (server failure,
// timeout, refused, cancelled) rather than its answer that the name or record is not there.
bool lookup_failed_for_now(int error);
// Connects to the host's addresses in turn, IPv6 ones first, until one takes the connection.
ws::SOCKET net_connect_service(const std::string& host, const std::string& service,
                               const std::string& protocol);
// The IPv4 address (network byte order) of an IPv4 socket address or of an IPv4-mapped IPv6
// one ("::ffff:192.0.2.1"); nothing for any other IPv6 address.
std::optional<std::uint32_t> ipv4_of(const ws::SockAddrIn& address);
// "1.2.3.4" or "IPv6:2001:db8::1", as logs and Received lines write a peer.
std::string address_text(const ws::SockAddrIn& address);
// A peer that takes no byte for the stall limit (120 s) ends the send with "connection timed
// out", on blocking and asynchronous sockets alike. The client side's send: it waits (and
// dispatches) until done; the server queues its replies instead and never calls it.
// secret: the data holds credentials; a failure logs "****" in their place.
int net_send(ws::SOCKET s, const char* data, int length, bool secret = false);
inline constexpr int kSendStallLimitMs = 120000;
// Logs a send that failed with error, showing the unsent data ("[E] didn't send ...").
void log_send_failure(const char* unsent, int remaining, int error);
// As ws::recv, through the socket's TLS session when it has one.
int net_recv(ws::SOCKET s, char* buffer, int length);
// Tests shorten the stall limit; 0 restores kSendStallLimitMs.
void set_send_stall_limit(int milliseconds);
// Always -1. A blocking call waiting on this socket is cancelled first (and logged).
ws::SOCKET net_close(plat::HWND window, ws::SOCKET s);

}  // namespace korvo
