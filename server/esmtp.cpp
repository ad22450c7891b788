// EHLO keywords, MAIL's SIZE parameter and the size and space limits (see esmtp.h). A free
// space that cannot be read does not refuse mail: the writes would then report a real failure.
#include "server/esmtp.h"

#include <algorithm>

#include "platform/text.h"

namespace korvo::server {

// Builds the capability lines for the EHLO reply and supplies the checks that mail_refused applies
// in turn: the parsed SIZE value goes first to over_max_size, then to spool_too_full. text_fits
// calls over_max_size again on the bytes received, so an absent or understated SIZE does not lift
// the limit. Nothing is kept between calls.
std::vector<std::string> ehlo_keywords(const EhloOffer& offer) {
    std::vector<std::string> lines = {"PIPELINING", "8BITMIME"};
    lines.push_back(offer.max_size == 0 ? "SIZE" : "SIZE " + std::to_string(offer.max_size));
    if (offer.tls_configured && !offer.tls_active) lines.push_back("STARTTLS");
    if (offer.tls_active) lines.push_back("AUTH PLAIN LOGIN");
    return lines;
}

std::optional<std::uint64_t> mail_size_parameter(std::string_view mail_line) {
    // The search starts after the path, so "SIZE=" inside the address is not taken for the
    // parameter.
    const auto close = mail_line.find('>');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = mail_line.substr(close + 1);
    while (!rest.empty()) {
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        const auto end = rest.find(' ');
        const std::string_view word = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        if (word.size() <= 5 || !plat::equal_nocase(word.substr(0, 5), "SIZE=")) continue;
        const std::string_view digits = word.substr(5);
        constexpr std::size_t kDigitsLimit = 19;  // fits 64 bits
        // Nineteen nines still fit 64 bits, so the loop below cannot overflow; longer values
        // become the maximum instead of wrapping to a small size.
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
    // True therefore implies a known free space, which mail_refused relies on when it logs *room.
    if (!free_bytes) return false;
    std::uint64_t needed = declared.value_or(max_size);
    // A declared 5000 is raised to 1048576; so is 0, which max_size gives when there is no limit.
    needed = std::max(needed, kSpoolMargin);
    return *free_bytes < needed;
}

}  // namespace korvo::server
