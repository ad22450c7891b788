// Delivery status notification requests (see dsn.h).
#include "common/dsn.h"

#include <cctype>
#include <vector>

#include "common/queue_line.h"
#include "platform/text.h"

namespace korvo {

namespace {

bool is_hex(char c) {
    // The cast matters: a byte above 0x7F may be negative as a plain char, and std::isxdigit is
    // undefined for such a value.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The value of "KEYWORD=value" when the word has that keyword.
std::optional<std::string_view> value_of(std::string_view word, std::string_view keyword) {
    // The length test comes first, so the index that follows stays inside the word. A bare
    // "NOTIFY" is no match, while "NOTIFY=" yields an empty value, which parse_notify then
    // refuses.
    if (word.size() <= keyword.size() || word[keyword.size()] != '=') return std::nullopt;
    if (!plat::equal_nocase(word.substr(0, keyword.size()), keyword)) return std::nullopt;
    return word.substr(keyword.size() + 1);
}

}  // namespace

// The words are views into the caller's line, not copies, so the line must outlive them;
// recipient_dsn_of and message_dsn_of copy what they keep into strings.
std::vector<std::string_view> parameter_words(std::string_view line) {
    std::vector<std::string_view> words;
    const auto close = line.find('>');
    // Without a ">" there is no end of the address to start from, so the line counts as having no
    // parameters.
    if (close == std::string_view::npos) return words;
    std::string_view rest = line.substr(close + 1);
    while (!rest.empty()) {
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        const std::string_view word = rest.substr(0, rest.find_first_of(" \t"));
        rest.remove_prefix(word.size());
        // Blanks at the end of the line leave an empty last word, which is dropped here.
        if (!word.empty()) words.push_back(word);
    }
    return words;
}

bool is_xtext(std::string_view text) {
    if (text.empty()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '!' || c > '~' || c == '=') return false;
        if (c != '+') continue;
        // Both digits must lie inside the text: "a+2B" passes, "a+2" does not. The skip below then
        // keeps the digits from being looked at again.
        if (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])) return false;
        i += 2;
    }
    return true;
}

std::optional<unsigned> parse_notify(std::string_view value) {
    // NEVER is accepted only as the whole value; it is missing from kWords, so "NEVER,DELAY" fails
    // in the loop.
    if (plat::equal_nocase(value, "NEVER")) return notify_never;
    struct Word {
        const char* name;
        unsigned bit;
    };
    constexpr Word kWords[] = {
        {"SUCCESS", notify_success}, {"FAILURE", notify_failure}, {"DELAY", notify_delay}};
    unsigned bits = 0;
    while (true) {
        const std::string_view item = value.substr(0, value.find(','));
        unsigned bit = 0;
        for (const Word& w : kWords)
            if (plat::equal_nocase(item, w.name)) bit = w.bit;
        // An unknown or empty item has no bit and a repeated one is already set; either rejects
        // the whole value. "SUCCESS,DELAY" gives 2 | 8 = 10, while "SUCCESS," fails on the empty
        // item after the comma.
        if (bit == 0 || (bits & bit) != 0) return std::nullopt;
        bits |= bit;
        // An item as long as what remains had no comma after it, so it was the last one.
        if (item.size() == value.size()) return bits;
        value.remove_prefix(item.size() + 1);
    }
}

bool valid_orcpt(std::string_view value) {
    if (value.size() > kOrcptLimit) return false;
    const auto semicolon = value.find(';');
    // The first ";" ends the address type, which may not be empty; a later ";" is ordinary xtext.
    if (semicolon == 0 || semicolon == std::string_view::npos) return false;
    for (const char c : value.substr(0, semicolon))
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-') return false;
    return is_xtext(value.substr(semicolon + 1));
}

bool valid_envid(std::string_view value) {
    return value.size() <= kEnvidLimit && is_xtext(value);
}

bool valid_ret(std::string_view value) {
    return plat::equal_nocase(value, "FULL") || plat::equal_nocase(value, "HDRS");
}

recipient_dsn recipient_dsn_of(std::string_view line) {
    recipient_dsn dsn;
    for (const std::string_view word : parameter_words(line)) {
        if (const auto notify = value_of(word, "NOTIFY")) {
            // A malformed value leaves the field as it was, so of several NOTIFY words the last
            // valid one counts.
            if (const auto bits = parse_notify(*notify)) dsn.notify = *bits;
        } else if (const auto orcpt = value_of(word, "ORCPT"); orcpt && valid_orcpt(*orcpt)) {
            dsn.orcpt = std::string(*orcpt);
        }
    }
    return dsn;
}

message_dsn message_dsn_of(std::string_view line) {
    message_dsn dsn;
    for (const std::string_view word : parameter_words(line)) {
        if (const auto ret = value_of(word, "RET"); ret && valid_ret(*ret)) {
            dsn.ret = plat::equal_nocase(*ret, "HDRS") ? dsn_return::headers : dsn_return::full;
        } else if (const auto envid = value_of(word, "ENVID"); envid && valid_envid(*envid)) {
            dsn.envid = std::string(*envid);
        }
    }
    return dsn;
}

std::string recipient_dsn_words(const recipient_dsn& dsn, bool with_orcpt) {
    std::string words;
    if (dsn.notify & notify_never) {
        words = " NOTIFY=NEVER";
    } else if (dsn.notify != 0) {
        words = " NOTIFY=";
        if (dsn.notify & notify_success) words += "SUCCESS,";
        if (dsn.notify & notify_failure) words += "FAILURE,";
        if (dsn.notify & notify_delay) words += "DELAY,";
        // Each name brought its own comma, so the last one is removed: bits 6 give "
        // NOTIFY=SUCCESS,FAILURE". This relies on at least one of the three bits being set, as in
        // every list parse_notify accepts.
        words.pop_back();
    }
    if (with_orcpt && !dsn.orcpt.empty()) words += " ORCPT=" + dsn.orcpt;
    return words;
}

std::string message_dsn_words(const message_dsn& dsn) {
    std::string words;
    if (dsn.ret != dsn_return::unset)
        words = dsn.ret == dsn_return::headers ? " RET=HDRS" : " RET=FULL";
    if (!dsn.envid.empty()) words += " ENVID=" + dsn.envid;
    return words;
}

std::string recipient_line(const std::string& r_line, const recipient_dsn& dsn) {
    // Tries the longest form first, so ORCPT is given up before NOTIFY.
    for (const bool with_orcpt : {true, false}) {
        const std::string line = r_line + recipient_dsn_words(dsn, with_orcpt);
        if (queue_line_fits(line)) return line;
    }
    return r_line;
}

recipient_dsn list_member_dsn(const recipient_dsn& dsn) {
    recipient_dsn kept;
    // Clears just the success bit: 14 becomes 12, and NEVER stays as it is.
    kept.notify = dsn.notify & ~static_cast<unsigned>(notify_success);
    return kept;
}

std::string xtext_shown(std::string_view xtext) {
    std::string shown;
    for (std::size_t i = 0; i < xtext.size(); ++i) {
        if (xtext[i] == '+' && i + 2 < xtext.size() && is_hex(xtext[i + 1]) &&
            is_hex(xtext[i + 2])) {
            const int byte = std::stoi(std::string(xtext.substr(i + 1, 2)), nullptr, 16);
            // A blank or control byte fails this test, so its "+" is copied below and its digits
            // follow in the next rounds: "+41" shows as "A", "+0A" stays "+0A". Decoded output is
            // not scanned again, so "+2B41" shows as "+41".
            if (byte > ' ' && byte < 0x7F) {
                shown += static_cast<char>(byte);
                i += 2;
                continue;
            }
        }
        shown += xtext[i];
    }
    return shown;
}

}  // namespace korvo
