// DMARC for a received message (RFC 7489): the policy record of the From domain, or of its
// organizational domain, and whether an SPF or DKIM pass is aligned with the From domain
// (relaxed: the same organizational domain; strict: the same domain, as the record asks).
// The organizational domain is the public suffix of Debian's list
// (/usr/share/publicsuffix/public_suffix_list.dat, read once) plus one label; without that
// file it is the last two labels. A record's pct= asks for its policy on only that share of its
// failing mail; the rest gets the next milder policy (reject: quarantine; quarantine: none).
// Pure apart from the lookups, the list and the draw of a sample; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/dkim_verify.h"
#include "delivery/dns_answers.h"
#include "delivery/spf.h"

namespace korvo {

enum class DmarcResult { none, pass, fail, temperror, permerror };
enum class DmarcPolicy { none, quarantine, reject };

const char* dmarc_result_name(DmarcResult result);
const char* dmarc_policy_name(DmarcPolicy policy);

struct DmarcRecord {
    DmarcPolicy policy = DmarcPolicy::none;
    std::optional<DmarcPolicy> subdomain_policy;  // sp=
    bool strict_dkim = false;                     // adkim=s
    bool strict_spf = false;                      // aspf=s
    int percent = 100;                            // pct=
};

// A "v=DMARC1; p=..." record; nothing when it is not one or cannot be read.
std::optional<DmarcRecord> dmarc_parse_record(std::string_view text);

// The organizational domain of a domain (lower case).
std::string organizational_domain(const std::string& domain);

struct DmarcVerdict {
    DmarcResult result = DmarcResult::none;
    DmarcPolicy policy = DmarcPolicy::none;   // the one published for this From domain
    DmarcPolicy applied = DmarcPolicy::none;  // the same, milder when pct= left this mail out
    int percent = 100;
};

// A draw for pct=, 0 to 99: mail whose draw is below the record's pct= gets its policy.
int dmarc_sample();

// from_domain: the From field's domain, "" when the message has none (or more than one
// From); spf_domain: the domain SPF checked (the MAIL FROM domain, "" for the HELO name);
// sample: this message's draw (dmarc_sample()).
DmarcVerdict dmarc_evaluate(const DnsLookups& dns, const std::string& from_domain, SpfResult spf,
                            const std::string& spf_domain, const std::vector<DkimVerdict>& dkim,
                            int sample = 0);

}  // namespace korvo
