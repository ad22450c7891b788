// DMARC evaluation (see dmarc.h).
#include "delivery/dmarc.h"

#include <fstream>
#include <random>
#include <unordered_set>

#include "platform/text.h"

namespace korvo {

namespace {

constexpr const char* kSuffixList = "/usr/share/publicsuffix/public_suffix_list.dat";

// The result owns its text: callers pass temporaries such as part.substr(...), and a view into one
// of those would dangle once the statement ended.
std::string trimmed(std::string_view s) {
    return std::string(plat::trim_blanks(s));
}

// Case does not matter. What an unknown word means is left to the caller: dmarc_parse_record gives
// up the record for a bad p=, but for a bad sp= goes on as if the tag were absent.
std::optional<DmarcPolicy> policy_of(const std::string& text) {
    const std::string p = plat::ascii_lower(text);
    if (p == "none") return DmarcPolicy::none;
    if (p == "quarantine") return DmarcPolicy::quarantine;
    if (p == "reject") return DmarcPolicy::reject;
    return std::nullopt;
}

// The rules of the public suffix list ("!" exceptions and "*." wildcards as written).
struct SuffixRules {
    // Stays false when the list is missing or holds no rule; organizational_domain then keeps its
    // default of a one-label suffix.
    bool loaded = false;
    std::unordered_set<std::string> rules;
};

const SuffixRules& suffix_rules() {
    // A local static is initialized once even when several threads arrive together, and is only
    // read afterwards, so lookups need no lock. A changed list is seen only after a restart.
    static const SuffixRules rules = [] {
        SuffixRules r;
        std::ifstream in(kSuffixList);
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line.compare(0, 2, "//") == 0) continue;
            // A rule ends at the first blank or carriage return; with neither, end is npos and
            // substr takes the whole line.
            const auto end = line.find_first_of(" \t\r");
            r.rules.insert(plat::ascii_lower(line.substr(0, end)));
            r.loaded = true;
        }
        return r;
    }();
    return rules;
}

std::vector<std::string> labels_of(const std::string& domain) {
    std::vector<std::string> labels;
    std::size_t at = 0;
    // The test is <= so that the last label, which has no dot after it, is also taken: "a.b" gives
    // "a" and "b", and an empty domain gives one empty label.
    while (at <= domain.size()) {
        const std::size_t end = std::min(domain.find('.', at), domain.size());
        labels.push_back(domain.substr(at, end - at));
        at = end + 1;
    }
    return labels;
}

// n must not exceed labels.size(), or the unsigned start index wraps around. Both callers keep to
// this.
std::string last_labels(const std::vector<std::string>& labels, std::size_t n) {
    std::string out;
    for (std::size_t i = labels.size() - n; i < labels.size(); ++i) {
        if (!out.empty()) out += '.';
        out += labels[i];
    }
    return out;
}

// "0" to "100"; nothing otherwise.
std::optional<int> percent_of(const std::string& text) {
    // At most three digits, so n cannot overflow; "007" reads as 7 and "101" is refused by the
    // range check below.
    if (text.empty() || text.size() > 3) return std::nullopt;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n > 100) return std::nullopt;
    return n;
}

DmarcPolicy milder(DmarcPolicy p) {
    return p == DmarcPolicy::reject ? DmarcPolicy::quarantine : DmarcPolicy::none;
}

bool aligned(const std::string& a, const std::string& from, bool strict) {
    // An empty domain, as SPF gives when it checked the HELO name, aligns with nothing.
    if (a.empty()) return false;
    if (strict) return a == from;
    // Relaxed alignment works in both directions: mail.example.com and example.com align whichever
    // of them is the From domain.
    return organizational_domain(a) == organizational_domain(from);
}

// The domain's policy record: found, none, or a failure for now.
struct Lookup {
    DnsStatus status = DnsStatus::none;
    std::optional<DmarcRecord> record;
};

Lookup record_at(const DnsLookups& dns, const std::string& domain) {
    const TxtAnswer answer = dns.txt("_dmarc." + domain);
    Lookup l;
    // The status tells only how the lookup went. It stays found when no text parses as a policy,
    // so callers must test record as well.
    l.status = answer.status;
    if (answer.status != DnsStatus::found) return l;
    int found = 0;
    for (const std::string& text : answer.records) {
        if (auto r = dmarc_parse_record(text)) {
            l.record = r;
            ++found;
        }
    }
    // More than one policy record: none applies.
    if (found != 1) l.record.reset();
    return l;
}

}  // namespace

const char* dmarc_result_name(DmarcResult result) {
    switch (result) {
        case DmarcResult::none:
            return "none";
        case DmarcResult::pass:
            return "pass";
        case DmarcResult::fail:
            return "fail";
        case DmarcResult::temperror:
            return "temperror";
        case DmarcResult::permerror:
            return "permerror";
    }
    // Reached only by a value outside the enumeration.
    return "none";
}

const char* dmarc_policy_name(DmarcPolicy policy) {
    switch (policy) {
        case DmarcPolicy::none:
            return "none";
        case DmarcPolicy::quarantine:
            return "quarantine";
        case DmarcPolicy::reject:
            return "reject";
    }
    return "none";
}

std::optional<DmarcRecord> dmarc_parse_record(std::string_view text) {
    DmarcRecord r;
    bool first = true;
    bool has_policy = false;
    std::size_t at = 0;
    // With <=, a text ending in ";" gives one more, empty part, which is skipped below. Only an
    // empty first part refuses the record, since the version must stand there.
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find(';', at), text.size());
        const std::string part = trimmed(text.substr(at, end - at));
        at = end + 1;
        if (part.empty()) {
            if (first) return std::nullopt;
            continue;
        }
        const auto equals = part.find('=');
        // One part without "=" makes the whole record unreadable, whereas a tag with an unknown
        // name is passed over.
        if (equals == std::string::npos) return std::nullopt;
        const std::string name = plat::ascii_lower(trimmed(part.substr(0, equals)));
        const std::string value = trimmed(part.substr(equals + 1));
        if (first) {
            // The version comes first, exactly so.
            if (name != "v" || value != "DMARC1") return std::nullopt;
            first = false;
            continue;
        }
        if (name == "p") {
            const auto p = policy_of(value);
            if (!p) return std::nullopt;
            r.policy = *p;
            has_policy = true;
        } else if (name == "sp") {
            // An unreadable value leaves this empty, and dmarc_evaluate then uses p= for
            // subdomains too.
            r.subdomain_policy = policy_of(value);
        } else if (name == "adkim") {
            r.strict_dkim = plat::equal_nocase(value, "s");
        } else if (name == "aspf") {
            r.strict_spf = plat::equal_nocase(value, "s");
        } else if (name == "pct") {
            // A share that cannot be read leaves the policy on all mail, as without pct=.
            r.percent = percent_of(value).value_or(100);
        }
    }
    if (!has_policy) return std::nullopt;
    return r;
}

std::string organizational_domain(const std::string& given) {
    std::string domain = plat::ascii_lower(given);
    // A trailing dot would add an empty last label and shift every count from the right.
    while (!domain.empty() && domain.back() == '.')
        domain.pop_back();
    const std::vector<std::string> labels = labels_of(domain);
    const SuffixRules& list = suffix_rules();
    std::size_t suffix = 1;  // labels of the public suffix: the default rule "*"
    if (list.loaded) {
        // Tails are tried from the shortest to the longest, so the last match is the longest rule.
        // With "uk" and "co.uk" listed, mail.example.co.uk sets suffix to 1, then 2, and the
        // result is example.co.uk.
        for (std::size_t k = 1; k <= labels.size(); ++k) {
            const std::string tail = last_labels(labels, k);
            if (list.rules.count("!" + tail)) {
                suffix = k - 1;  // an exception prevails over every other rule
                break;
            }
            const bool wildcard = k >= 2 && list.rules.count("*." + last_labels(labels, k - 1));
            if (list.rules.count(tail) || wildcard) suffix = k;
        }
    }
    // A domain that is itself a public suffix, or shorter, has no label to add and is returned
    // whole.
    if (labels.size() <= suffix) return domain;
    return last_labels(labels, suffix + 1);
}

int dmarc_sample() {
    // Each thread seeds and keeps its own generator, so draws need no lock.
    thread_local std::mt19937 draws{std::random_device{}()};
    return std::uniform_int_distribution<int>(0, 99)(draws);
}

DmarcVerdict dmarc_evaluate(const DnsLookups& dns, const std::string& from_domain, SpfResult spf,
                            const std::string& spf_domain, const std::vector<DkimVerdict>& dkim,
                            int sample) {
    DmarcVerdict v;
    if (from_domain.empty()) {
        v.result = DmarcResult::permerror;
        return v;
    }
    const std::string organizational = organizational_domain(from_domain);
    Lookup l = record_at(dns, from_domain);
    bool at_organizational = false;
    // The organizational domain is asked only after a definite answer without a usable record.
    // After a failed lookup the From domain may still have a policy of its own, so the verdict is
    // temperror instead.
    if (l.status != DnsStatus::failed && !l.record && organizational != from_domain) {
        l = record_at(dns, organizational);
        at_organizational = true;
    }
    if (l.status == DnsStatus::failed) {
        v.result = DmarcResult::temperror;
        return v;
    }
    if (!l.record) return v;  // none
    const DmarcRecord& r = *l.record;
    // sp= counts only in a record found at the organizational domain; a record at the From domain
    // itself applies its p=.
    v.policy = at_organizational && r.subdomain_policy ? *r.subdomain_policy : r.policy;
    v.percent = r.percent;
    // With pct=20, draws 0 to 19 get the policy and 20 to 99 the milder one; pct=100 covers every
    // draw and pct=0 none. This is filled in for a pass as well, so callers must look at result
    // before acting on it.
    v.applied = sample < r.percent ? v.policy : milder(v.policy);
    bool pass = spf == SpfResult::pass && aligned(spf_domain, from_domain, r.strict_spf);
    bool unknown = spf == SpfResult::temperror;
    for (const DkimVerdict& d : dkim) {
        if (d.result == DkimResult::pass && aligned(d.domain, from_domain, r.strict_dkim))
            pass = true;
        // Alignment is not asked here: a signature of any domain whose key could not be fetched
        // keeps the verdict from being fail.
        if (d.result == DkimResult::temperror) unknown = true;
    }
    // Without a pass, a check that could not be made for now leaves the verdict open: a
    // failure of the name service never counts against the sender.
    v.result = pass ? DmarcResult::pass : unknown ? DmarcResult::temperror : DmarcResult::fail;
    return v;
}

}  // namespace korvo
