// Who may relay: a recipient that is not for this host is taken only from a peer on this
// machine (the IPv4 loopback network, ::1, one of this host's own IPv4 addresses) or from a
// network listed in [_SMTP] RELAYNETS ("192.168.1.0/24, 10.0.0.0/8, 2001:db8::/32"; an
// address without prefix is one host). IPv4 entries never match an IPv6 peer, nor IPv6
// entries an IPv4 one. Bad entries are skipped (and reported by the caller). Pure apart from
// local_addresses and the test knob below.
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
// Whether the peer is on this machine's loopback (127.0.0.0/8 or ::1): such a peer relays, is
// spared the peer limits and its mail the checks of outside mail. For tests,
// KORVO_TEST_OUTSIDE lists loopback addresses ("127.0.0.2, ::1") that count as outside.
bool peer_is_loopback(const ws::SockAddrIn& peer);
// Whether the peer lies in one of the networks.
bool peer_in_nets(const ws::SockAddrIn& peer, const std::vector<RelayNet>& nets);
// Whether a recipient's host address is this host: 127.0.0.1, 0.0.0.0 (a connection to it
// reaches this host) or one of local_addresses. The rest of the loopback network is not:
// other programs (a peer under test, another mail host) may listen there.
bool is_own_address(std::uint32_t address);
// For IPv6 the same test is is_own_address6 (common/host.h): ::1, :: and local_addresses6.

// The parsed RELAYNETS of the running server.
extern std::vector<RelayNet> relay_nets;

}  // namespace korvo::server
