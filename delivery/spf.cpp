// The SPF check (see spf.h). check_host() of RFC 7208 section 4: a record is read term by
// term, left to right; the first mechanism that matches gives its qualifier's result,
// redirect= is followed when none does, and "neutral" is the result otherwise. Target patterns
// are expanded (spf_macro.h) when their term is evaluated.
#include "delivery/spf.h"

#include <arpa/inet.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "common/net.h"
#include "delivery/spf_macro.h"
#include "platform/text.h"

namespace korvo {

namespace {

constexpr std::size_t kDomainLimit = 253;
constexpr std::size_t kLabelLimit = 63;

struct Check {
    const DnsLookups& dns;
    const ws::SockAddrIn& client;
    SpfMacroValues values;
    int lookups = 0;
    int voids = 0;
    // The client's names that lead back to its address, once a "ptr" term asked for them.
    std::optional<std::vector<std::string>> validated;
};

// The outcome of one term or one record: a result, or nothing (no match, go on).
using Outcome = std::optional<SpfResult>;

std::vector<std::string_view> split_terms(std::string_view record) {
    std::vector<std::string_view> terms;
    std::size_t at = 0;
    while (at < record.size()) {
        while (at < record.size() && record[at] == ' ')
            ++at;
        const std::size_t end = std::min(record.find(' ', at), record.size());
        if (end > at) terms.push_back(record.substr(at, end - at));
        at = end;
    }
    return terms;
}

bool valid_domain(std::string_view d) {
    if (d.empty() || d.size() > kDomainLimit || d.find('.') == std::string_view::npos) {
        return false;
    }
    std::size_t label = 0;
    for (char c : d) {
        if (c == '.') {
            if (label == 0 || label > kLabelLimit) return false;
            label = 0;
        } else if (static_cast<unsigned char>(c) <= ' ' || c == '%') {
            return false;
        } else {
            ++label;
        }
    }
    return label <= kLabelLimit;
}

// A prefix length "/N" (at most max); nothing when malformed.
std::optional<int> prefix_length(std::string_view text, int max) {
    if (text.empty() || text.size() > 3) return std::nullopt;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n > max || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    return n;
}

bool same_v4(std::uint32_t a, std::uint32_t b, int prefix) {
    if (prefix == 0) return true;
    const std::uint32_t mask = prefix >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
    return ((::ntohl(a) ^ ::ntohl(b)) & mask) == 0;
}

bool same_v6(const ws::In6Addr& a, const ws::In6Addr& b, int prefix) {
    for (int bit = 0; bit < prefix; bit += 8) {
        const int bits = std::min(8, prefix - bit);
        const auto mask = static_cast<std::uint8_t>(0xFF << (8 - bits));
        if (((a[bit / 8] ^ b[bit / 8]) & mask) != 0) return false;
    }
    return true;
}

bool address_matches(const Check& k, const AddressAnswer& a, int prefix4, int prefix6) {
    if (const auto v4 = ipv4_of(k.client)) {
        for (std::uint32_t x : a.v4)
            if (same_v4(x, *v4, prefix4)) return true;
        return false;
    }
    for (const ws::In6Addr& x : a.v6)
        if (same_v6(x, k.client.addr6, prefix6)) return true;
    return false;
}

// A term that asks the name service: counted against the limit; false when past it.
bool count_lookup(Check& k) {
    return ++k.lookups <= kSpfLookupLimit;
}

// An answer that found nothing: counted against the void limit; false when past it.
bool count_void(Check& k, DnsStatus status) {
    return status != DnsStatus::none || ++k.voids <= kSpfVoidLimit;
}

SpfResult check_host(Check& k, const std::string& domain, int depth);

bool is_client_address(const Check& k, const AddressAnswer& a) {
    return address_matches(k, a, 32, 128);
}

// The client's names (PTR) whose own addresses include the client's, each looked up once
// for the whole check. A failed reverse lookup gives no names; a name whose addresses fail
// is skipped. Only the first kSpfPtrLimit names are tried, so a client cannot make one term
// ask without bound.
const std::vector<std::string>& validated_names(Check& k) {
    if (k.validated) return *k.validated;
    k.validated.emplace();
    const NamesAnswer names =
        k.dns.names ? k.dns.names(k.client) : NamesAnswer{DnsStatus::failed, {}};
    count_void(k, names.status);
    const std::size_t tried = std::min(names.names.size(), kSpfPtrLimit);
    for (std::size_t i = 0; i < tried; ++i) {
        std::string name = plat::ascii_lower(names.names[i]);
        if (!name.empty() && name.back() == '.') name.pop_back();
        if (!valid_domain(name)) continue;
        const AddressAnswer a = k.dns.addresses(name);
        if (a.status == DnsStatus::found && is_client_address(k, a)) {
            k.validated->push_back(name);
        }
    }
    return *k.validated;
}

// A target pattern as a record may write it: a plain name, or one with macros.
bool target_pattern_ok(std::string_view pattern) {
    return pattern.find('%') == std::string_view::npos ? valid_domain(pattern)
                                                       : spf_target_pattern_valid(pattern);
}

// The first "/" of a term that is not inside a macro ("%{ir/}" splits on slashes).
std::size_t cidr_slash(std::string_view text) {
    bool in_macro = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '{' && i > 0 && text[i - 1] == '%') in_macro = true;
        if (text[i] == '}') in_macro = false;
        if (text[i] == '/' && !in_macro) return i;
    }
    return std::string_view::npos;
}

// The target pattern of "include", "exists", "a", "mx", "ptr" (empty: the domain checked) and
// the "/cidr4" and "//cidr6" lengths of "a" and "mx".
struct Target {
    std::string pattern;
    int prefix4 = 32;
    int prefix6 = 128;
};

// The name a target stands for while domain is checked; nothing when its expansion is too
// long to be a name at all (a fault of the record).
std::optional<std::string> target_name(const Check& k, const std::string& pattern,
                                       const std::string& domain) {
    if (pattern.empty()) return domain;
    return spf_expand_domain(pattern, k.values, domain);
}

std::optional<Target> target_of(std::string_view rest, bool cidr) {
    Target t;
    if (cidr) {
        const auto slash = cidr_slash(rest);
        if (slash != std::string_view::npos) {
            std::string_view lengths = rest.substr(slash + 1);
            rest = rest.substr(0, slash);
            std::string_view four = lengths;
            std::string_view six;
            const auto second = lengths.find('/');
            if (second != std::string_view::npos) {
                four = lengths.substr(0, second);
                six = lengths.substr(second + 1);
                if (!six.empty() && six[0] == '/') return std::nullopt;
            }
            if (!four.empty()) {
                const auto p = prefix_length(four, 32);
                if (!p) return std::nullopt;
                t.prefix4 = *p;
            }
            if (second != std::string_view::npos) {
                const auto p = prefix_length(six, 128);
                if (!p) return std::nullopt;
                t.prefix6 = *p;
            }
        }
    }
    if (!rest.empty()) {
        if (rest[0] != ':' || !target_pattern_ok(rest.substr(1))) return std::nullopt;
        t.pattern = std::string(rest.substr(1));
    }
    return t;
}

// One mechanism as read from its term (without its qualifier).
struct Mechanism {
    enum Kind { all, include, a, mx, ip4, ip6, exists, ptr } kind = all;
    char qualifier = '+';
    Target target;         // include, a, mx, exists, ptr: the domain; a, mx: the lengths
    std::uint32_t v4 = 0;  // ip4
    ws::In6Addr v6{};      // ip6
    int prefix = 0;        // ip4, ip6
};

// The mechanism of a term; nothing when the term cannot be read.
std::optional<Mechanism> parse_mechanism(std::string_view term) {
    Mechanism m;
    if (term[0] == '+' || term[0] == '-' || term[0] == '~' || term[0] == '?') {
        m.qualifier = term[0];
        term.remove_prefix(1);
    }
    const std::string lower = plat::ascii_lower(term);
    auto named = [&](std::string_view name) {
        return lower.compare(0, name.size(), name) == 0 &&
               (lower.size() == name.size() || lower[name.size()] == ':' ||
                lower[name.size()] == '/');
    };
    // "include:D" and "exists:D" need their domain.
    auto domain_after = [&](std::size_t at) -> bool {
        if (lower.size() <= at + 1 || lower[at] != ':' || !target_pattern_ok(term.substr(at + 1))) {
            return false;
        }
        m.target.pattern = std::string(term.substr(at + 1));
        return true;
    };
    if (lower == "all") {
        m.kind = Mechanism::all;
    } else if (named("include")) {
        m.kind = Mechanism::include;
        if (!domain_after(7)) return std::nullopt;
    } else if (named("exists")) {
        m.kind = Mechanism::exists;
        if (!domain_after(6)) return std::nullopt;
    } else if (named("a") || named("mx")) {
        m.kind = lower[0] == 'm' ? Mechanism::mx : Mechanism::a;
        auto t = target_of(term.substr(m.kind == Mechanism::mx ? 2 : 1), true);
        if (!t) return std::nullopt;
        m.target = *t;
    } else if (named("ptr")) {
        m.kind = Mechanism::ptr;
        auto t = target_of(term.substr(3), false);
        if (!t) return std::nullopt;
        m.target = *t;
    } else if (named("ip4") || named("ip6")) {
        if (lower.size() < 5 || lower[3] != ':') return std::nullopt;
        const bool six = lower[2] == '6';
        m.kind = six ? Mechanism::ip6 : Mechanism::ip4;
        std::string_view value = term.substr(4);
        m.prefix = six ? 128 : 32;
        const auto slash = value.find('/');
        if (slash != std::string_view::npos) {
            const auto p = prefix_length(value.substr(slash + 1), m.prefix);
            if (!p) return std::nullopt;
            m.prefix = *p;
            value = value.substr(0, slash);
        }
        const std::string text(value);
        if (six) {
            const auto address = ws::inet_pton6(text);
            if (!address) return std::nullopt;
            m.v6 = *address;
        } else {
            m.v4 = ws::inet_addr(text);
            const bool broadcast = text == "255.255.255.255";
            if ((m.v4 == 0xFFFFFFFFu && !broadcast) ||
                std::count(text.begin(), text.end(), '.') != 3) {
                return std::nullopt;
            }
        }
    } else {
        return std::nullopt;
    }
    return m;
}

// Whether the mechanism matches the client; a result when the check ends here (an error).
Outcome matches(Check& k, const Mechanism& m, const std::string& domain, int depth, bool& matched) {
    matched = false;
    switch (m.kind) {
        case Mechanism::all:
            matched = true;
            return std::nullopt;
        case Mechanism::ip4: {
            const auto v4 = ipv4_of(k.client);
            matched = v4 && same_v4(m.v4, *v4, m.prefix);
            return std::nullopt;
        }
        case Mechanism::ip6:
            // An IPv4 client is matched only by ip4 terms.
            matched = !ipv4_of(k.client) && same_v6(m.v6, k.client.addr6, m.prefix);
            return std::nullopt;
        case Mechanism::ptr: {
            if (!count_lookup(k)) return SpfResult::permerror;
            const auto name = target_name(k, m.target.pattern, domain);
            if (!name) return SpfResult::permerror;
            // A validated name matches when it is the target or a name under it.
            for (const std::string& host : validated_names(k)) {
                if (host == *name || (host.size() > name->size() && host.ends_with(*name) &&
                                      host[host.size() - name->size() - 1] == '.')) {
                    matched = true;
                }
            }
            if (k.voids > kSpfVoidLimit) return SpfResult::permerror;
            return std::nullopt;
        }
        case Mechanism::include: {
            if (!count_lookup(k)) return SpfResult::permerror;
            const auto name = target_name(k, m.target.pattern, domain);
            if (!name) return SpfResult::permerror;
            switch (check_host(k, *name, depth + 1)) {
                case SpfResult::pass:
                    matched = true;
                    return std::nullopt;
                case SpfResult::temperror:
                    return SpfResult::temperror;
                case SpfResult::permerror:
                case SpfResult::none:
                    return SpfResult::permerror;
                default:
                    return std::nullopt;
            }
        }
        case Mechanism::exists: {
            if (!count_lookup(k)) return SpfResult::permerror;
            const auto name = target_name(k, m.target.pattern, domain);
            if (!name) return SpfResult::permerror;
            if (!valid_domain(*name)) return std::nullopt;  // e.g. a local part with a space
            const AddressAnswer a = k.dns.addresses(*name);
            if (a.status == DnsStatus::failed) return SpfResult::temperror;
            if (!count_void(k, a.status)) return SpfResult::permerror;
            matched = !a.v4.empty();
            return std::nullopt;
        }
        case Mechanism::a:
        case Mechanism::mx:
            break;
    }
    if (!count_lookup(k)) return SpfResult::permerror;
    const auto name = target_name(k, m.target.pattern, domain);
    if (!name) return SpfResult::permerror;
    if (!valid_domain(*name)) return std::nullopt;
    std::vector<std::string> hosts{*name};
    if (m.kind == Mechanism::mx) {
        const MxAnswer mx = k.dns.mx(*name);
        if (mx.status == DnsStatus::failed) return SpfResult::temperror;
        if (!count_void(k, mx.status)) return SpfResult::permerror;
        if (mx.hosts.size() > kSpfMxLimit) return SpfResult::permerror;
        hosts = mx.hosts;
    }
    for (const std::string& host : hosts) {
        const AddressAnswer a = k.dns.addresses(host);
        if (a.status == DnsStatus::failed) return SpfResult::temperror;
        if (m.kind == Mechanism::a && !count_void(k, a.status)) return SpfResult::permerror;
        if (address_matches(k, a, m.target.prefix4, m.target.prefix6)) {
            matched = true;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

SpfResult qualifier_result(char q) {
    switch (q) {
        case '-':
            return SpfResult::fail;
        case '~':
            return SpfResult::softfail;
        case '?':
            return SpfResult::neutral;
        default:
            return SpfResult::pass;
    }
}

// The domain's one "v=spf1" record; a result when there is none to follow.
std::variant<std::string, SpfResult> spf_record(const Check& k, const std::string& domain) {
    const TxtAnswer answer = k.dns.txt(domain);
    if (answer.status == DnsStatus::failed) return SpfResult::temperror;
    std::optional<std::string> found;
    for (const std::string& r : answer.records) {
        if (r.size() < 6 || !plat::equal_nocase(std::string_view(r).substr(0, 6), "v=spf1")) {
            continue;
        }
        if (r.size() > 6 && r[6] != ' ') continue;
        if (found) return SpfResult::permerror;  // more than one
        found = r;
    }
    if (!found) return SpfResult::none;
    return *found;
}

// "name=value" before any ":" or "/" of a mechanism.
bool is_modifier(std::string_view term) {
    const auto equals = term.find('=');
    return equals != std::string_view::npos && term.find(':') > equals && term.find('/') > equals;
}

SpfResult check_host(Check& k, const std::string& domain, int depth) {
    if (!valid_domain(domain)) return SpfResult::none;
    // Each level costs a counted lookup, so the limit bounds the depth as well.
    if (depth > kSpfLookupLimit) return SpfResult::permerror;
    auto record = spf_record(k, domain);
    if (auto* r = std::get_if<SpfResult>(&record)) return *r;
    const std::string text = std::get<std::string>(record);
    const std::vector<std::string_view> terms = split_terms(std::string_view(text).substr(6));
    std::optional<std::string> redirect;
    bool explanation = false;
    std::vector<Mechanism> mechanisms;
    // Every term is read before any is evaluated: a record with a fault anywhere gives
    // permerror, never a result from the terms before the fault.
    for (std::string_view term : terms) {
        if (!is_modifier(term)) {
            auto m = parse_mechanism(term);
            if (!m) return SpfResult::permerror;
            mechanisms.push_back(*m);
            continue;
        }
        const auto equals = term.find('=');
        const std::string name = plat::ascii_lower(term.substr(0, equals));
        const std::string_view value = term.substr(equals + 1);
        if (name.empty()) return SpfResult::permerror;
        if (name == "redirect") {
            if (redirect || !target_pattern_ok(value)) return SpfResult::permerror;
            redirect = std::string(value);
        } else if (name == "exp") {
            // The explanation is for a receiver that tells the sender why it refused; this
            // one never does, so only its form is checked.
            if (explanation || !target_pattern_ok(value)) return SpfResult::permerror;
            explanation = true;
        } else if (!spf_macro_string_valid(value, true)) {
            return SpfResult::permerror;
        }
    }
    for (const Mechanism& m : mechanisms) {
        bool matched = false;
        if (const Outcome ended = matches(k, m, domain, depth, matched)) return *ended;
        if (matched) return qualifier_result(m.qualifier);
    }
    if (redirect) {
        if (!count_lookup(k)) return SpfResult::permerror;
        const auto name = target_name(k, *redirect, domain);
        if (!name) return SpfResult::permerror;
        const SpfResult r = check_host(k, *name, depth + 1);
        return r == SpfResult::none ? SpfResult::permerror : r;
    }
    return SpfResult::neutral;
}

}  // namespace

const char* spf_result_name(SpfResult result) {
    switch (result) {
        case SpfResult::none:
            return "none";
        case SpfResult::neutral:
            return "neutral";
        case SpfResult::pass:
            return "pass";
        case SpfResult::fail:
            return "fail";
        case SpfResult::softfail:
            return "softfail";
        case SpfResult::temperror:
            return "temperror";
        case SpfResult::permerror:
            return "permerror";
    }
    return "none";
}

SpfResult spf_check(const DnsLookups& dns, const ws::SockAddrIn& client, const std::string& domain,
                    const std::string& sender, const std::string& helo) {
    const std::string lower = plat::ascii_lower(domain);
    Check k{dns, client, spf_macro_values(client, sender, helo, lower)};
    return check_host(k, lower, 0);
}

}  // namespace korvo
