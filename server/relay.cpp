// The relaying rule (see relay.h).
#include "server/relay.h"

#include <algorithm>
#include <cstdlib>

#include "common/host.h"
#include "common/peer_address.h"
#include "platform/winsock.h"

namespace korvo::server {

std::vector<RelayNet> relay_nets;

namespace {

// In host byte order, to compare with what to_host_order returns.
constexpr std::uint32_t kLoopbackHost = 0x7F000001u;  // 127.0.0.1

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Reads the bytes in memory order, so the result is the same on little- and big-endian machines:
// 7F 00 00 01 gives 0x7F000001.
std::uint32_t to_host_order(std::uint32_t net) {
    const auto* b = reinterpret_cast<const unsigned char*>(&net);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           b[3];
}

constexpr int kIpv4Bits = 32;
constexpr int kIpv6Bits = 128;

// A colon marks the entry as IPv6, and without a slash the prefix is the full width, one host. net
// is written after the last check that can fail.
bool parse_entry(std::string_view entry, RelayNet& net) {
    std::string_view address = entry;
    const bool v6 = entry.find(':') != std::string_view::npos;
    const int bits_limit = v6 ? kIpv6Bits : kIpv4Bits;
    int prefix = bits_limit;
    if (auto slash = entry.find('/'); slash != std::string_view::npos) {
        address = trim(entry.substr(0, slash));
        std::string_view bits = trim(entry.substr(slash + 1));
        // Three digits at most keep prefix below 1000, so the sum cannot overflow before the range
        // check.
        if (bits.empty() || bits.size() > 3) return false;
        prefix = 0;
        for (char c : bits) {
            if (c < '0' || c > '9') return false;
            prefix = prefix * 10 + (c - '0');
        }
        if (prefix > bits_limit) return false;
    }
    if (v6) {
        std::optional<ws::SockAddrIn> a = parse_peer_address(address);
        if (!a || a->family != ws::AF_INET6_) return false;
        net.v6 = true;
        net.prefix6 = prefix;
        net.network6 = a->addr6;
        return true;
    }
    std::string dotted(address);
    std::uint32_t a = ws::inet_addr(dotted);
    if (a == 0xFFFFFFFFu && dotted != "255.255.255.255") return false;
    // inet_addr also takes short forms such as "10.1"; three dots are required here.
    if (std::count(dotted.begin(), dotted.end(), '.') != 3) return false;
    // A shift by 32 is undefined, so /0 gets its mask directly and matches any IPv4 peer; /24
    // gives 0xFFFFFF00.
    net.mask = prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix);
    net.network = to_host_order(a) & net.mask;
    return true;
}

}  // namespace

std::vector<RelayNet> parse_relay_nets(std::string_view text, std::vector<std::string>* bad) {
    std::vector<RelayNet> nets;
    while (!text.empty()) {
        auto comma = text.find(',');
        std::string_view entry = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        // Doubled or trailing commas are passed over and not reported as bad.
        if (entry.empty()) continue;
        RelayNet net;
        if (parse_entry(entry, net)) {
            nets.push_back(net);
        } else if (bad != nullptr) {
            bad->emplace_back(entry);
        }
    }
    return nets;
}

bool is_own_address(std::uint32_t address) {
    std::uint32_t h = to_host_order(address);
    if (h == kLoopbackHost || h == 0) return true;
    for (std::uint32_t own : local_addresses) {
        if (own == address) return true;
    }
    return false;
}

bool peer_is_loopback(const ws::SockAddrIn& peer) {
    return is_loopback(peer) && !counted_outside(peer);
}

bool peer_may_relay(const ws::SockAddrIn& peer, const std::vector<RelayNet>& nets) {
    // The listed networks come first, so a loopback peer counted as outside may still relay when
    // RELAYNETS covers it.
    if (peer_in_nets(peer, nets) || peer_is_loopback(peer)) return true;
    // A peer on one of this machine's own addresses is a program of this machine. Loopback
    // peers were settled above (the test knob may count them as outside).
    if (is_loopback(peer)) return false;
    return peer.family == ws::AF_INET6_ ? is_own_address6(peer.addr6) : is_own_address(peer.addr);
}

bool peer_in_nets(const ws::SockAddrIn& peer, const std::vector<RelayNet>& nets) {
    const bool v6 = peer.family == ws::AF_INET6_;
    const std::uint32_t h = to_host_order(peer.addr);
    for (const RelayNet& n : nets) {
        // Keeps the families apart: the test below reads addr6 for one and addr for the other.
        if (n.v6 != v6) continue;
        if (v6 ? same_prefix6(peer.addr6, n.network6, n.prefix6) : (h & n.mask) == n.network)
            return true;
    }
    return false;
}

}  // namespace korvo::server
