// The local host identity: the one name this machine uses for itself, settled once at start,
// and (for the server) up to five of its IPv4 addresses; its IPv6 addresses for every program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/winsock.h"

namespace korvo {

inline constexpr int kHostNameLimit = 79;
inline constexpr int kSystemNameSize = 64;
inline constexpr int kLocalAddressLimit = 5;

inline constexpr int kLocalAddress6Limit = 32;

extern std::string local_host_name;
extern std::vector<std::uint32_t> local_addresses;  // server only, network byte order
// The machine's IPv6 addresses: its interfaces' and its name's, gathered by both procedures.
extern std::vector<ws::In6Addr> local_addresses6;

// Whether an IPv6 address names this machine: ::1, the unspecified ::, or one of
// local_addresses6; never one that KORVO_TEST_OUTSIDE lists (peer_address.h).
bool is_own_address6(const ws::In6Addr& address);

// The client's and agent's procedure (network_absent: the client runs without network).
int resolve_local_host(bool network_absent = false);
// The server's procedure, which also gathers local_addresses.
int resolve_local_host_server();

// Why [_GLOBAL] HOSTNAME is not taken as this host's name ("mail.example.test does not
// resolve"), or "" when it is unset or names this host. Looks both names up; does not log.
std::string host_name_fault();

}  // namespace korvo
