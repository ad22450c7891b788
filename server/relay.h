// Who may relay: a recipient that is not for this host is taken only from a peer on the
// loopback network, from one of this host's own addresses, or from a network listed in
// [_SMTP] RELAYNETS ("192.168.1.0/24, 10.0.0.0/8, 2001:db8::/32"; an address without prefix
// is one host). An IPv6 peer relays only from an IPv6 network of the list (::1 too: list
// "::1" for this host's IPv6 clients); the IPv4 entries never match it, nor the IPv6 ones an
// IPv4 peer. Bad entries are skipped (and
// reported by the caller). Pure apart from local_addresses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winsock.h"

namespace korvo::server {

struct RelayNet {
    bool v6 = false;
    std::uint32_t network = 0;  // IPv4: host byte order
    std::uint32_t mask = 0;
    ws::In6Addr network6{};  // IPv6: the network's bits, and how many there are
    int prefix6 = 0;
};

// Parses the list; entries that are not address/prefix go into bad.
std::vector<RelayNet> parse_relay_nets(std::string_view text, std::vector<std::string>* bad);
bool peer_may_relay(const ws::SockAddrIn& peer, const std::vector<RelayNet>& nets);
// Whether the peer lies in one of the networks.
bool peer_in_nets(const ws::SockAddrIn& peer, const std::vector<RelayNet>& nets);
// Whether a recipient's host address is this host: 127.0.0.1, 0.0.0.0 (a connection to it
// reaches this host) or one of local_addresses. The rest of the loopback network is not:
// other programs (a peer under test, another mail host) may listen there.
bool is_own_address(std::uint32_t address);

// The parsed RELAYNETS of the running server.
extern std::vector<RelayNet> relay_nets;

}  // namespace korvo::server
