// MTA-STS (RFC 8461) for direct delivery: a domain that publishes "v=STSv1; id=..." at
// _mta-sts.DOMAIN serves its policy at https://mta-sts.DOMAIN/.well-known/mta-sts.txt. The
// policy is fetched over HTTPS with a certificate that must verify (no redirects, at most
// kStsPolicyLimit bytes, kStsFetchSeconds), kept in the spool's MTASTS.TXT for its max_age,
// and fetched again when the TXT record's id changes. In "enforce" mode only exchangers that
// match one of its mx patterns are tried, and only over TLS with a verified certificate; in
// "testing" mode mail goes as before and each mismatch is logged; "none" asks nothing. A
// policy that cannot be fetched leaves the one kept (until it expires), else none. The names
// of the fetch (mta-sts.DOMAIN and the https port) are looked up as every name of the stack.
// Loop thread only; the fetch is a blocking call that keeps dispatching.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo {

inline constexpr std::size_t kStsPolicyLimit = 64 * 1024;
inline constexpr long kStsFetchSeconds = 10;
inline constexpr long kStsMaxAgeLimit = 31557600;  // a year, the most RFC 8461 allows
inline constexpr const char* kStsCacheFile = "MTASTS.TXT";

enum class StsMode { none, testing, enforce };

struct StsPolicy {
    StsMode mode = StsMode::none;
    std::vector<std::string> mx;  // patterns, "*.example.com" standing for one label
    long max_age = 0;
    std::string id;         // of the TXT record the policy was fetched for
    long long fetched = 0;  // seconds since 1970
};

// The id of a "v=STSv1; id=..." record; nothing for any other text.
std::optional<std::string> parse_sts_record(std::string_view text);
// A policy file's fields; nothing when it is not a valid version STSv1 policy.
std::optional<StsPolicy> parse_sts_policy(std::string_view text);
bool sts_mx_matches(std::string_view pattern, std::string_view host);

// The policy in force for a domain (fetched or refreshed now if need be); nothing when the
// domain has none.
std::optional<StsPolicy> sts_policy_for(const std::string& domain);
// The kept policy alone, without asking anyone (for the TLS check of a session).
std::optional<StsPolicy> kept_sts_policy(const std::string& domain);
// The exchangers a policy lets mail go to, in their order; logs those it leaves out (and, in
// testing mode, those it would leave out).
std::vector<std::string> sts_allowed_hosts(const std::string& domain, const StsPolicy& policy,
                                           const std::vector<std::string>& hosts);

}  // namespace korvo
