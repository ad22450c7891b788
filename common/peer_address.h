// A client's address as the server writes and compares it, for either family: the text of
// log lines ("192.0.2.1", "[IPv6:2001:db8::1]"), the address literal of Received lines and
// peer names ("[192.0.2.1]", "[IPv6:2001:db8::1]"), a key for tables of addresses, the
// network that counts as one peer's (an IPv4 /24, an IPv6 /64), and the parse of an
// address text of either family. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winsock.h"

namespace korvo {

// The bits of the network that counts as one peer's: an IPv4 /24, the /64 of an IPv6 site.
inline constexpr int kIpv4SitePrefix = 24;
inline constexpr int kIpv6SitePrefix = 64;

std::string peer_text(const ws::SockAddrIn& peer);
std::string address_literal(const ws::SockAddrIn& peer);
// The family and address bytes (the port left out): equal for the same address only.
std::string peer_key(const ws::SockAddrIn& peer);
// The peer's /24 (IPv4) or /64 (IPv6), as a key like peer_key's.
std::string peer_network_key(const ws::SockAddrIn& peer);
// 127.0.0.0/8 or ::1.
bool is_loopback(const ws::SockAddrIn& peer);
// "192.0.2.1" (four decimal parts) or an IPv6 address ("2001:db8::1"); nothing otherwise.
std::optional<ws::SockAddrIn> parse_peer_address(std::string_view text);
// A comma list of such addresses (blanks around entries allowed), repeats dropped; nothing
// when an entry is not an address (that entry in bad) or the list is empty.
std::optional<std::vector<ws::SockAddrIn>> parse_address_list(std::string_view text,
                                                              std::string* bad = nullptr);
// Tests: whether KORVO_TEST_OUTSIDE ("127.0.0.2, ::1") lists the address, which then stands
// for a machine elsewhere although it is on loopback.
bool counted_outside(const ws::SockAddrIn& address);
// The tag of an IPv6 address literal, in any case: "[IPv6:2001:db8::1]".
inline constexpr std::string_view kIpv6Tag = "IPv6:";
// The address of the text inside an IPv6 literal's brackets ("IPv6:2001:db8::1"); nothing
// when the tag is missing or the rest is not an IPv6 address.
std::optional<ws::In6Addr> ipv6_literal(std::string_view inside);
// Whether the first prefix bits of two IPv6 addresses agree (prefix 0..128).
bool same_prefix6(const ws::In6Addr& a, const ws::In6Addr& b, int prefix);

}  // namespace korvo
