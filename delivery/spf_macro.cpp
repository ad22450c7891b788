// SPF's macros (see spf_macro.h).
#include "delivery/spf_macro.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/net.h"
#include "platform/text.h"

namespace korvo {

namespace {

// Reads SPF macro text, either to check its form or to expand it into a domain name. Both go
// through walk(), which hands plain characters and parsed macros to two callbacks: the checks
// count or ignore them, while the expansion appends them to its output, so text is accepted by one
// grammar in both cases. For each macro the expansion picks a value by letter, splits, reverses
// and trims it, then escapes it if the letter was a capital. The sender values come from
// spf_macro_values(), which has to run first because it fills in a missing local part.
constexpr std::string_view kDelimiters = ".-+,/_=";
constexpr std::string_view kLetters = "slodipvhcrt";
// Accepted only when the caller asks for explanation text. letter_value() has no case for these
// letters, so letting them into a target pattern would expand them to "unknown".
constexpr std::string_view kExplanationLetters = "crt";
constexpr std::size_t kLabelLimit = 63;

// A space is not a literal: a record writes it as "%_", since a raw one would end the term.
bool is_literal(char c) {
    return c >= 0x21 && c <= 0x7E && c != '%';
}

// One "%{...}" read from the text: its letter (as written), transformers and delimiters.
struct Macro {
    char letter = 0;
    std::size_t parts = 0;  // 0: all
    bool reverse = false;
    std::string delimiters;
};

// The macro at text[at] (just past "%{"); at moves past its "}". Nothing when malformed.
std::optional<Macro> read_macro(std::string_view text, std::size_t& at, bool explanation) {
    Macro m;
    if (at >= text.size()) return std::nullopt;
    // The letter keeps its case because a capital asks spf_expand_domain() for URL escaping.
    m.letter = text[at++];
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(m.letter)));
    if (kLetters.find(lower) == std::string_view::npos) return std::nullopt;
    if (!explanation && kExplanationLetters.find(lower) != std::string_view::npos) {
        return std::nullopt;
    }
    bool digits = false;
    // The cap is applied at every digit, so a long run of digits cannot overflow the count.
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
        // Far more parts than any name has: all of them.
        m.parts = std::min<std::size_t>(m.parts * 10 + static_cast<std::size_t>(text[at] - '0'),
                                        kSpfNameLimit);
        digits = true;
        ++at;
    }
    // A written zero such as "%{d0}" is refused here, because 0 in parts already means that no
    // count was given.
    if (digits && m.parts == 0) return std::nullopt;
    if (at < text.size() && (text[at] == 'r' || text[at] == 'R')) {
        m.reverse = true;
        ++at;
    }
    while (at < text.size() && kDelimiters.find(text[at]) != std::string_view::npos)
        m.delimiters += text[at++];
    if (at >= text.size() || text[at] != '}') return std::nullopt;
    ++at;
    return m;
}

// Walks a macro-string: literal runs and expansions in order. Returns false at a fault;
// last_macro_end: where the text after the last expansion begins.
template <typename Literal, typename Expansion>
bool walk(std::string_view text, bool explanation, Literal literal, Expansion expansion,
          std::size_t& last_macro_end) {
    last_macro_end = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c != '%') {
            if (!is_literal(c)) return false;
            literal(c);
            ++at;
            continue;
        }
        if (at + 1 >= text.size()) return false;
        const char next = text[at + 1];
        // Steps over both characters first, since read_macro() expects to start just past the "{".
        at += 2;
        if (next == '%') {
            literal('%');
        } else if (next == '_') {
            literal(' ');
        } else if (next == '-') {
            for (char e : std::string_view("%20"))
                literal(e);
        } else if (next == '{') {
            const auto m = read_macro(text, at, explanation);
            // The callback can also end the walk by returning false, as the expansion does once
            // its output is full.
            if (!m || !expansion(*m)) return false;
        } else {
            return false;
        }
        // Moves after "%%", "%_" and "%-" too, not only after "%{...}"; it stays 0 when the text
        // holds no "%".
        last_macro_end = at;
    }
    return true;
}

// Accepts "com" and "1-2", refuses "123", "-a" and an empty label.
bool is_toplabel(std::string_view label) {
    if (label.empty() || label.front() == '-' || label.back() == '-') return false;
    bool alpha = false;
    for (char c : label) {
        if (std::isalpha(static_cast<unsigned char>(c))) {
            alpha = true;
        } else if (!std::isdigit(static_cast<unsigned char>(c)) && c != '-') {
            return false;
        }
    }
    // An all-digit label reads as an address, not a name; one with a hyphen may be digits.
    return alpha || label.find('-') != std::string_view::npos;
}

// The client's address as %{i} writes it: dotted for IPv4 (an IPv4-mapped IPv6 client is
// the IPv4 client it is), one hex digit per label for IPv6.
std::string address_value(const ws::SockAddrIn& client) {
    if (const auto v4 = ipv4_of(client)) return ws::inet_ntoa(*v4);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // The high half of each byte comes first, so an address starting 2001:db8 gives
    // "2.0.0.1.0.d.b.8" and 32 labels in all.
    for (std::uint8_t byte : client.addr6) {
        if (!out.empty()) out += '.';
        out += kHex[byte >> 4];
        out += '.';
        out += kHex[byte & 0x0F];
    }
    return out;
}

// Expects the letter in lower case. The domain is passed apart from the other values because it
// changes as include and redirect are followed, while the sender's own domain ("o") stays the
// same.
std::string letter_value(char letter, const SpfMacroValues& v, const std::string& domain) {
    const auto at = v.sender.rfind('@');
    switch (letter) {
        case 's':
            return v.sender;
        case 'l':
            return at == std::string::npos ? v.sender : v.sender.substr(0, at);
        case 'o':
            return at == std::string::npos ? std::string() : v.sender.substr(at + 1);
        case 'd':
            return domain;
        case 'i':
            return address_value(v.client);
        case 'v':
            return ipv4_of(v.client) ? "in-addr" : "ip6";
        case 'h':
            return v.helo;
        default:  // 'p': the validated name is never looked up for a macro
            return "unknown";
    }
}

std::string transformed(const Macro& m, const std::string& value) {
    const std::string_view delimiters =
        m.delimiters.empty() ? std::string_view(".") : std::string_view(m.delimiters);
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs one step past the end so that the last part is stored too; an empty value yields one
    // empty part.
    for (std::size_t i = 0; i <= value.size(); ++i) {
        if (i == value.size() || delimiters.find(value[i]) != std::string_view::npos) {
            parts.push_back(std::string_view(value).substr(start, i - start));
            start = i + 1;
        }
    }
    if (m.reverse) std::reverse(parts.begin(), parts.end());
    const std::size_t keep = m.parts == 0 ? parts.size() : std::min(m.parts, parts.size());
    std::string out;
    for (std::size_t i = parts.size() - keep; i < parts.size(); ++i) {
        if (i > parts.size() - keep) out += '.';
        out += parts[i];
    }
    return out;
}

// RFC 3986's unreserved characters stay; every other byte becomes %XX.
std::string url_escaped(const std::string& value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : value) {
        // Without the cast, a byte above 0x7F could be negative, which isalnum() does not allow
        // and which would index outside kHex.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0x0F];
        }
    }
    return out;
}

}  // namespace

SpfMacroValues spf_macro_values(const ws::SockAddrIn& client, const std::string& sender,
                                const std::string& helo, const std::string& domain) {
    SpfMacroValues v;
    v.client = client;
    v.helo = helo;
    const auto at = sender.rfind('@');
    if (sender.empty() || at == std::string::npos) {
        v.sender = "postmaster@" + domain;
    } else if (at == 0) {
        v.sender = "postmaster" + sender;
    } else {
        v.sender = sender;
    }
    return v;
}

bool spf_macro_string_valid(std::string_view text, bool explanation) {
    std::size_t end = 0;
    return walk(
        text, explanation, [](char) {}, [](const Macro&) { return true; }, end);
}

bool spf_target_pattern_valid(std::string_view text) {
    std::size_t tail_at = 0;
    std::size_t label = 0;
    bool labels_ok = true;
    const bool read = walk(
        text, false,
        [&](char c) {
            label = c == '.' ? 0 : label + 1;
            labels_ok = labels_ok && label <= kLabelLimit;
        },
        [&](const Macro&) {
            // The length of an expansion is unknown here, so counting starts again after it.
            label = 0;
            return true;
        },
        tail_at);
    if (!read || text.empty()) return false;
    const bool macros = text.find('%') != std::string_view::npos;
    // Such an ending is known only once expanded. Otherwise the literal tail must hold a dot and a
    // valid last label: "%{i}.example.org" passes, "%{i}org" does not.
    if (macros && tail_at == text.size()) return true;  // ends in a macro
    std::string_view tail = text.substr(tail_at);
    if (!macros) {
        if (!labels_ok || text.size() > kSpfNameLimit ||
            text.find("..") != std::string_view::npos || text.front() == '.') {
            return false;
        }
    }
    if (tail.size() > 1 && tail.back() == '.') tail.remove_suffix(1);
    const auto dot = tail.rfind('.');
    return dot != std::string_view::npos && is_toplabel(tail.substr(dot + 1));
}

// Nothing means the pattern is malformed or its expansion passes kSpfExpansionLimit, which the SPF
// check turns into permerror. An empty string means no usable name is left, which a, mx and exists
// treat as no match.
std::optional<std::string> spf_expand_domain(std::string_view pattern, const SpfMacroValues& values,
                                             const std::string& domain) {
    std::string out;
    bool fits = true;
    auto add = [&](std::string_view piece) {
        if (out.size() + piece.size() > kSpfExpansionLimit) {
            fits = false;
            return;
        }
        out += piece;
    };
    std::size_t end = 0;
    const bool read = walk(
        pattern, false, [&](char c) { add(std::string_view(&c, 1)); },
        [&](const Macro& m) {
            const char lower =
                static_cast<char>(std::tolower(static_cast<unsigned char>(m.letter)));
            std::string value = transformed(m, letter_value(lower, values, domain));
            // Escaping follows the transformation, so delimiters are looked for in the raw value
            // and the limit counts the escaped length.
            if (std::isupper(static_cast<unsigned char>(m.letter))) value = url_escaped(value);
            add(value);
            return fits;
        },
        end);
    if (!read || !fits) return std::nullopt;
    // The ptr comparison in the SPF check is exact and its host names are lower case, so the
    // result must be too.
    out = plat::ascii_lower(out);
    if (!out.empty() && out.back() == '.') out.pop_back();
    // Too long a name loses labels from its left until it fits.
    while (out.size() > kSpfNameLimit) {
        const auto dot = out.find('.');
        // A single label that is too long cannot be shortened by dropping labels.
        if (dot == std::string::npos) return std::string();
        out.erase(0, dot + 1);
    }
    return out;
}

}  // namespace korvo
