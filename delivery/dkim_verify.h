// Verification of the DKIM signatures of a received message (RFC 6376; rsa-sha256 and, after
// RFC 8463, ed25519-sha256; simple and relaxed canonicalization, l= honoured). Each of the
// first kDkimSignaturesChecked signatures gets a result; a key the name service cannot give
// for now is temperror, a signature or key this side cannot read permerror, one that does not
// verify (or has expired) fail. rsa-sha1 and RSA keys under 1024 bits are not accepted.
// Pure apart from the lookups; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "delivery/dns_answers.h"

namespace korvo {

inline constexpr std::size_t kDkimSignaturesChecked = 4;
inline constexpr int kDkimVerifyMinimumBits = 1024;
inline constexpr std::size_t kDkimTagLimit = 64;  // tags of a signature or key record

enum class DkimResult { pass, fail, temperror, permerror };

const char* dkim_result_name(DkimResult result);

struct DkimVerdict {
    DkimResult result = DkimResult::permerror;
    std::string domain;    // d=, lower case
    std::string selector;  // s=
    std::string b_start;   // the first characters of b=, naming the signature in a report
    std::string reason;    // why it did not pass
};

// message: the text as stored (header, empty line, body; lines ending in LF or CR LF). The
// stored text carries ">From " for a body line "From ": a body hash that fails on that text is
// tried once more with those lines as sent. now: seconds since 1970, for x=.
std::vector<DkimVerdict> dkim_verify(const DnsLookups& dns, std::string_view message,
                                     long long now);

}  // namespace korvo
