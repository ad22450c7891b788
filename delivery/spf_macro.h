// The macros of SPF records (RFC 7208 section 7): "%{s}", "%{l}", "%{o}", "%{d}", "%{i}",
// "%{p}", "%{v}", "%{h}" with their digit and "r" transformers and delimiters, "%%", "%_" and
// "%-", and the URL escaping an upper-case letter asks for. A record's target patterns are read
// for their syntax before anything is looked up, and expanded when their term is evaluated.
// "%{p}" (the client's validated name) always expands to "unknown", which RFC 7208 allows: it
// costs a reverse lookup per use and is meant only for logs. "%{c}", "%{r}" and "%{t}" belong
// to explanation texts, which this system never builds; elsewhere they are a fault. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/winsock.h"

namespace korvo {

inline constexpr std::size_t kSpfNameLimit = 253;        // an expanded name is cut to this
inline constexpr std::size_t kSpfExpansionLimit = 4096;  // longer expansions are a fault

// What the macros stand for in one check.
struct SpfMacroValues {
    std::string sender;  // "local@domain"; the local part "postmaster" when it had none
    std::string helo;    // the name the client greeted with
    ws::SockAddrIn client;
};

// The values for a check of mail from sender ("" for the null sender, whose check is of the
// HELO name and whose sender is then postmaster@HELO).
SpfMacroValues spf_macro_values(const ws::SockAddrIn& client, const std::string& sender,
                                const std::string& helo, const std::string& domain);

// Whether text reads as a macro-string; explanation: "%{c}", "%{r}" and "%{t}" are allowed.
bool spf_macro_string_valid(std::string_view text, bool explanation);

// Whether text reads as a target pattern: a macro-string (without the explanation letters) that
// ends in a macro or in a dot and a top label. A pattern without macros must be a plain name.
bool spf_target_pattern_valid(std::string_view text);

// The name a valid target pattern stands for while domain is checked, in lower case, without a
// final dot, and cut from the left (whole labels) to kSpfNameLimit; nothing when the
// expansion grows past kSpfExpansionLimit.
std::optional<std::string> spf_expand_domain(std::string_view pattern, const SpfMacroValues& values,
                                             const std::string& domain);

}  // namespace korvo
