// Peer address texts, keys and networks (see peer_address.h).
#include "common/peer_address.h"

#include <cstdlib>

#include "common/net.h"
#include "platform/text.h"

namespace korvo {

std::string peer_text(const ws::SockAddrIn& peer) {
    // An IPv6 peer gets the same bracketed form as in address_literal; only IPv4 differs, standing
    // bare here and in brackets there.
    if (peer.family == ws::AF_INET6_) return address_literal(peer);
    return ws::inet_ntoa(peer.addr);
}

std::string address_literal(const ws::SockAddrIn& peer) {
    if (peer.family == ws::AF_INET6_) return "[IPv6:" + ws::inet_ntop6(peer.addr6) + "]";
    return "[" + ws::inet_ntoa(peer.addr) + "]";
}

// The leading "4" or "6" keeps the families apart, and the raw bytes follow, so the key is binary
// (5 or 17 characters) and may hold NULs: compare it as a std::string, never as a C string.
std::string peer_key(const ws::SockAddrIn& peer) {
    if (peer.family == ws::AF_INET6_)
        return "6" + std::string(peer.addr6.begin(), peer.addr6.end());
    const auto* b = reinterpret_cast<const char*>(&peer.addr);
    return "4" + std::string(b, b + sizeof peer.addr);
}

std::string peer_network_key(const ws::SockAddrIn& peer) {
    std::string key = peer_key(peer);
    // Family mark, then the address: keep the network's bytes, clear the host's.
    const std::size_t kept = (peer.family == ws::AF_INET6_ ? kIpv6SitePrefix : kIpv4SitePrefix) / 8;
    for (std::size_t i = 1 + kept; i < key.size(); ++i)
        key[i] = '\0';
    return key;
}

bool is_loopback(const ws::SockAddrIn& peer) {
    if (peer.family == ws::AF_INET6_) {
        ws::In6Addr one{};
        one[15] = 1;
        return peer.addr6 == one;
    }
    // The address is in network byte order, so its first byte in memory is the first decimal part
    // on any host.
    return reinterpret_cast<const unsigned char*>(&peer.addr)[0] == 127;
}

std::optional<ws::SockAddrIn> parse_peer_address(std::string_view text) {
    ws::SockAddrIn a;
    if (auto v4 = four_part_address(text)) {
        a.addr = *v4;
        return a;
    }
    if (text.find(':') == std::string_view::npos) return std::nullopt;
    auto v6 = ws::inet_pton6(std::string(text));
    if (!v6) return std::nullopt;
    a.family = ws::AF_INET6_;
    a.addr6 = *v6;
    return a;
}

std::optional<std::vector<ws::SockAddrIn>> parse_address_list(std::string_view text,
                                                              std::string* bad) {
    std::vector<ws::SockAddrIn> out;
    while (true) {
        const auto comma = text.find(',');
        const std::string_view entry = plat::trim_blanks(text.substr(0, comma));
        std::optional<ws::SockAddrIn> a = parse_peer_address(entry);
        // An empty entry fails the parse too, so "" and a trailing comma both refuse the whole
        // list, with bad set to "".
        if (!a) {
            if (bad) *bad = std::string(entry);
            return std::nullopt;
        }
        // Keys are compared, not texts, so "::1, 0:0:0:0:0:0:0:1" yields one address; the first
        // occurrence keeps its place.
        bool repeated = false;
        for (const ws::SockAddrIn& o : out)
            repeated = repeated || peer_key(o) == peer_key(*a);
        if (!repeated) out.push_back(*a);
        if (comma == std::string_view::npos) return out;
        text.remove_prefix(comma + 1);
    }
}

bool same_prefix6(const ws::In6Addr& a, const ws::In6Addr& b, int prefix) {
    for (std::size_t i = 0; i < a.size() && prefix > 0; ++i, prefix -= 8) {
        // With prefix 20 the masks are 0xFF, 0xFF, then 0xF0 for the 4 bits left. Prefix 0
        // compares nothing and matches any pair.
        const unsigned mask = prefix >= 8 ? 0xFFu : (0xFFu << (8 - prefix)) & 0xFFu;
        if ((a[i] & mask) != (b[i] & mask)) return false;
    }
    return true;
}

bool counted_outside(const ws::SockAddrIn& address) {
    const char* outside = std::getenv("KORVO_TEST_OUTSIDE");
    if (!outside || !*outside) return false;
    const auto listed = parse_address_list(outside);
    // One malformed entry voids the whole variable, so no address counts as outside.
    if (!listed) return false;
    const std::string key = peer_key(address);
    for (const ws::SockAddrIn& a : *listed)
        if (peer_key(a) == key) return true;
    return false;
}

std::optional<ws::In6Addr> ipv6_literal(std::string_view inside) {
    if (!plat::starts_with_nocase(inside, kIpv6Tag)) return std::nullopt;
    return ws::inet_pton6(std::string(inside.substr(kIpv6Tag.size())));
}

}  // namespace korvo
