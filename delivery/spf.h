// The SPF check of a sender's domain (RFC 7208) for the address of the client that sent the
// mail: the domain's "v=spf1" record is followed through include, a, mx, ip4, ip6, exists,
// all and redirect, with at most kSpfLookupLimit terms that ask the name service and at most
// kSpfVoidLimit of them finding nothing. Target patterns may hold macros (spf_macro.h). A record
// this check cannot read ends it in permerror. "ptr" is evaluated as published (the RFC
// advises against publishing it): the client's reverse names, at most kSpfPtrLimit of them,
// that lead back to its address. Pure apart from the lookups; any thread.
#pragma once

#include <string>

#include "delivery/dns_answers.h"
#include "platform/winsock.h"

namespace korvo {

inline constexpr int kSpfLookupLimit = 10;
inline constexpr int kSpfVoidLimit = 2;
inline constexpr std::size_t kSpfMxLimit = 10;   // exchangers an "mx" term may look at
inline constexpr std::size_t kSpfPtrLimit = 10;  // reverse names a "ptr" term may look at

enum class SpfResult { none, neutral, pass, fail, softfail, temperror, permerror };

// "pass", "fail", ... as the Authentication-Results and Received-SPF fields write them.
const char* spf_result_name(SpfResult result);

// The result for mail from client (its address and family) claiming domain. sender (the MAIL
// FROM address, "" for the null sender) and helo (the client's greeting name) are what the
// record's macros may ask for.
SpfResult spf_check(const DnsLookups& dns, const ws::SockAddrIn& client, const std::string& domain,
                    const std::string& sender = {}, const std::string& helo = {});

}  // namespace korvo
