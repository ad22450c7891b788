// EHLO keywords, MAIL's and RCPT's parameters and the size and space limits (see esmtp.h). A
// free space that cannot be read does not refuse mail: the writes would then report a real
// failure.
#include "server/esmtp.h"

#include <algorithm>
#include <cctype>

#include "common/dsn.h"
#include "platform/text.h"

namespace korvo::server {

// Turns one EhloOffer into the keywords a session advertises and into the verdict on the
// parameters its client then sends, so both follow the same TLS flags. check_parameters takes the
// words of a MAIL or RCPT line one by one and asks value_fits about each: no value becomes
// not_offered, false becomes bad. The remaining functions keep no state and rescan the line for a
// single fact, or compare sizes in bytes, where a maximum of 0 means no limit.
std::vector<std::string> ehlo_keywords(const EhloOffer& offer) {
    std::vector<std::string> lines = {"PIPELINING", "8BITMIME", "ENHANCEDSTATUSCODES", "SMTPUTF8",
                                      "DSN"};
    lines.push_back(offer.max_size == 0 ? "SIZE" : "SIZE " + std::to_string(offer.max_size));
    if (offer.tls_configured && !offer.tls_active) lines.push_back("STARTTLS");
    if (offer.tls_active) lines.push_back("AUTH PLAIN LOGIN");
    return lines;
}

namespace {

bool all_digits(std::string_view text) {
    // all_of is true for an empty range, so without the first test "SIZE=" would pass as a number.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the value fits the keyword; nothing when the keyword is not offered.
std::optional<bool> value_fits(std::string_view keyword, std::string_view value, bool has_value,
                               bool rcpt, const EhloOffer& offer) {
    // The commands share no keywords: SIZE on RCPT or NOTIFY on MAIL ends as not offered, not as a
    // bad value.
    if (rcpt) {
        if (plat::equal_nocase(keyword, "NOTIFY")) return has_value && parse_notify(value);
        if (plat::equal_nocase(keyword, "ORCPT")) return has_value && valid_orcpt(value);
        return std::nullopt;
    }
    if (plat::equal_nocase(keyword, "RET")) return has_value && valid_ret(value);
    if (plat::equal_nocase(keyword, "ENVID")) return has_value && valid_envid(value);
    if (plat::equal_nocase(keyword, "SIZE")) return has_value && all_digits(value);
    if (plat::equal_nocase(keyword, "BODY")) {
        // Tested ahead of the value check, so that BINARYMIME is reported as not offered while
        // another unknown body type is bad.
        if (plat::equal_nocase(value, "BINARYMIME")) return std::nullopt;
        return has_value &&
               (plat::equal_nocase(value, "7BIT") || plat::equal_nocase(value, "8BITMIME"));
    }
    // Outside TLS the keyword falls through to the final nullopt, matching an EHLO reply without
    // AUTH.
    if (offer.tls_active && plat::equal_nocase(keyword, "AUTH"))
        return has_value && (value == "<>" || is_xtext(value));
    if (plat::equal_nocase(keyword, "SMTPUTF8")) return !has_value;
    return std::nullopt;
}

}  // namespace

ParamVerdict check_parameters(std::string_view line, bool rcpt, const EhloOffer& offer) {
    std::vector<std::string_view> seen;
    for (const std::string_view word : parameter_words(line)) {
        const auto equals = word.find('=');
        const std::string_view keyword = word.substr(0, equals);
        // "RET" and "RET=" both give an empty value here; only has_value tells them apart.
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view{} : word.substr(equals + 1);
        const std::optional<bool> fits =
            value_fits(keyword, value, equals != std::string_view::npos, rcpt, offer);
        if (!fits) return {ParamCheck::not_offered, std::string(word)};
        // Keywords alone are compared, so "SIZE=1 size=2" is bad at its second word.
        const bool repeated = std::any_of(seen.begin(), seen.end(), [&](std::string_view k) {
            return plat::equal_nocase(k, keyword);
        });
        if (!*fits || repeated) return {ParamCheck::bad, std::string(word)};
        seen.push_back(keyword);
    }
    return {};
}

namespace {

// Whether one of the parameters after the path's ">" is the word, without case.
bool has_parameter(std::string_view mail_line, std::string_view wanted) {
    const auto words = parameter_words(mail_line);
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return plat::equal_nocase(word, wanted); });
}

}  // namespace

bool has_smtputf8_parameter(std::string_view mail_line) {
    return has_parameter(mail_line, "SMTPUTF8");
}

bool declares_8bitmime(std::string_view mail_line) {
    return has_parameter(mail_line, "BODY=8BITMIME");
}

bool path_has_utf8(std::string_view line) {
    const std::string_view path = line.substr(0, line.find('>'));
    // Where char is signed, byte 0xC3 would compare as -61 and be missed without the cast.
    return std::any_of(path.begin(), path.end(),
                       [](char c) { return static_cast<unsigned char>(c) > 127; });
}

std::optional<std::uint64_t> mail_size_parameter(std::string_view mail_line) {
    const auto close = mail_line.find('>');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = mail_line.substr(close + 1);
    while (!rest.empty()) {
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        const auto end = rest.find(' ');
        const std::string_view word = rest.substr(0, end);
        // The rest keeps its leading space, which the next round strips; after the last word it is
        // empty and the loop ends.
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        if (word.size() <= 5 || !plat::equal_nocase(word.substr(0, 5), "SIZE=")) continue;
        const std::string_view digits = word.substr(5);
        constexpr std::size_t kDigitsLimit = 19;  // fits 64 bits
        // Nineteen nines still fit below 2^64, so the sum further down cannot overflow. A longer
        // value becomes the maximum and so exceeds any ordinary limit.
        if (digits.size() > kDigitsLimit) return UINT64_MAX;
        std::uint64_t value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return value;
    }
    return std::nullopt;
}

bool over_max_size(std::uint64_t size, std::uint64_t max_size) {
    return max_size != 0 && size > max_size;
}

bool spool_too_full(std::optional<std::uint64_t> free_bytes, std::optional<std::uint64_t> declared,
                    std::uint64_t max_size) {
    // mail_refused dereferences the free space after a true result, so true must imply that it is
    // known.
    if (!free_bytes) return false;
    // With a 10485760 limit, no declared size needs 10485760 bytes free, while a declared 5000 is
    // raised to the margin, 1048576.
    std::uint64_t needed = declared.value_or(max_size);
    needed = std::max(needed, kSpoolMargin);
    return *free_bytes < needed;
}

}  // namespace korvo::server
