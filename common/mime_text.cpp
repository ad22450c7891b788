// Text in any language in a message (see mime_text.h). Encoded words use base64 ("B"), cut
// only between characters, so each word decodes on its own.
#include "common/mime_text.h"

#include <algorithm>
#include <cstdio>

#include "common/base64.h"
#include "platform/text.h"

namespace korvo {
namespace {

// The length of the UTF-8 sequence that starts at text[i] (1 to 4), or 0 when none does;
// -1 when text ends inside an otherwise good sequence.
int sequence_length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    int n;
    // Only the second byte has a range that depends on the lead byte; the later ones are plain
    // continuation bytes, 0x80 to 0xBF.
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
    } else {
        // A continuation byte, 0xC0, 0xC1 or anything above 0xF4 cannot start a sequence.
        return 0;
    }
    // Bytes are judged in order, so a wrong byte gives 0 before the end of text can give -1: E2 82
    // at the end is cut short (-1), while E2 41 is malformed (0).
    for (int k = 1; k < n; ++k) {
        if (i + k >= text.size()) return -1;
        const unsigned char b = byte(i + k);
        if (k == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return 0;
    }
    return n;
}

using plat::trim_blanks;

// The phrase of a display name: surrounding quotes dropped, backslash escapes undone.
std::string unquoted(std::string_view phrase) {
    if (phrase.size() < 2 || phrase.front() != '"' || phrase.back() != '"')
        return std::string(phrase);
    std::string out;
    for (std::size_t i = 1; i + 1 < phrase.size(); ++i) {
        // The character after a backslash is taken as it is, so an escaped quote loses only its
        // backslash. The bound keeps the closing quote from being taken as the escaped character.
        if (phrase[i] == '\\' && i + 2 < phrase.size()) ++i;
        out += phrase[i];
    }
    return out;
}

// Encodes only what stands before the last "<", because encoded words are not allowed inside an
// address. An element without "<" has no display name to encode and comes back as it was.
std::string encode_element(std::string_view element) {
    if (is_ascii(element)) return std::string(element);
    std::size_t open = element.rfind('<');
    if (open == std::string_view::npos) return std::string(element);  // no display name
    std::string_view phrase = trim_blanks(element.substr(0, open));
    std::size_t lead = element.find_first_not_of(" \t");
    std::string out(element.substr(0, lead == std::string_view::npos ? 0 : lead));
    if (!phrase.empty()) out += header_words(unquoted(phrase), " ") + " ";
    out += element.substr(open);
    return out;
}

}  // namespace

bool is_ascii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool is_utf8(std::string_view text, bool cut_end) {
    for (std::size_t i = 0; i < text.size();) {
        int n = sequence_length(text, i);
        // -1 arises only when the text runs out, so everything before it has already passed and
        // cut_end alone decides.
        if (n == -1) return cut_end;
        if (n == 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

std::size_t utf8_prefix(std::string_view text, std::size_t limit) {
    if (limit >= text.size()) return text.size();
    // The byte after the prefix must start a character: back over continuation bytes (at most
    // three, which is as far as a character reaches; other bytes are no text to keep whole).
    std::size_t end = limit;
    // For the bytes 61 C3 A9 and a limit of 2, text[2] is a continuation byte, so end moves back
    // to 1 and the result is 1. The result can be 0 when the first character is longer than the
    // limit.
    while (end > 0 && limit - end < 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    // Still on a continuation byte after backing up means malformed text, which is cut at the
    // limit itself.
    return (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80 ? limit : end;
}

std::size_t utf8_whole(std::string_view text) {
    std::size_t lead = text.size();
    // Steps back over the trailing continuation bytes to find the one before them; the bound keeps
    // the scan short on malformed text.
    while (lead > 0 && text.size() - lead < 4 &&
           (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead == 0) return text.size();
    --lead;  // the byte that may start the last character
    // Only a cut sequence is left off: 61 E2 82 gives 1. A malformed end gives 0 from
    // sequence_length and keeps its full length, since more bytes could not complete it.
    return sequence_length(text, lead) == -1 ? lead : text.size();
}

text_form text_form_of(std::string_view text, bool seven_bit) {
    text_form form;
    form.utf8 = !is_ascii(text);
    form.quoted_printable = form.utf8 && seven_bit;
    return form;
}

std::string text_part_header(const text_form& form) {
    if (!form.utf8) return "Content-Type: text/plain; charset=us-ascii\n";
    return std::string("Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: ") +
           (form.quoted_printable ? "quoted-printable" : "8bit") + "\n";
}

std::string encode_text(std::string_view text, const text_form& form) {
    return form.quoted_printable ? quoted_printable(text) : std::string(text);
}

std::string quoted_printable(std::string_view text) {
    std::string out;
    std::size_t column = 0;
    // Each piece goes in whole, so a soft break never splits an "=XX" escape. At column 73 an
    // escape would reach 76 and leave no room for the "=", so it moves to the next line.
    auto put = [&](std::string_view piece) {
        // A soft break keeps the line, its "=" included, within the limit.
        if (column + piece.size() > kQuotedLineLimit - 1) {
            out += "=\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // CR LF and a bare LF both become "\n" and restart the column; a CR without LF is data and
        // falls through to be written as "=0D".
        if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            if (c == '\r') ++i;
            out += "\n";
            column = 0;
            continue;
        }
        // A blank at the end of a line could be stripped in transit, so it is escaped: "a " before
        // a line end becomes "a=20".
        const bool line_end = i + 1 == text.size() || text[i + 1] == '\n' ||
                              (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n');
        const bool literal =
            (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !line_end);
        // A line that starts with "From " or "." is left to the mailbox and SMTP quoting.
        if (literal) {
            put(std::string_view(&text[i], 1));
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "=%02X", c);
            put(hex);
        }
    }
    return out;
}

std::string header_words(std::string_view text, std::string_view fold) {
    if (is_ascii(text)) return std::string(text);
    std::string out;
    while (!text.empty()) {
        // Cuts between characters: 20 two-byte letters are 40 bytes, so the first word takes 38
        // and the second 2.
        std::size_t take = utf8_prefix(text, kEncodedWordBytes);
        if (take == 0) take = std::min(text.size(), kEncodedWordBytes);
        // Decoders drop white space between adjacent encoded words, so a fold made of blanks does
        // not show up in the decoded text.
        if (!out.empty()) out += fold;
        out += "=?utf-8?B?" + base64_encode(std::string(text.substr(0, take))) + "?=";
        text.remove_prefix(take);
    }
    return out;
}

std::string mime_parameter(std::string_view name, std::string_view value) {
    if (is_ascii(value) && value.find_first_of("\"\\") == std::string_view::npos)
        return std::string(name) + "=\"" + std::string(value) + "\"";
    // The language field between the two apostrophes is left empty. Escaping goes byte by byte, so
    // "é.txt" ends up as "%C3%A9.txt".
    std::string out = std::string(name) + "*=utf-8''";
    for (char ch : value) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
            c == '.' || c == '-' || c == '_') {
            out += ch;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// The elements are views into list, so its storage must outlive them.
std::vector<std::string_view> split_address_list(std::string_view list) {
    std::vector<std::string_view> elements;
    bool quoted = false;
    int angle = 0;
    std::size_t start = 0;
    // The round at i == list.size() ends an element that has no comma after it: "a,b" gives two
    // elements and an empty list gives one empty element.
    for (std::size_t i = 0; i <= list.size(); ++i) {
        if (i < list.size()) {
            const char c = list[i];
            // Inside quotes the escaped character is skipped, so an escaped quote does not end the
            // quoted part.
            if (c == '\\' && quoted) {
                ++i;
                continue;
            }
            if (c == '"') quoted = !quoted;
            if (!quoted && c == '<') ++angle;
            // A stray ">" must not take the depth below zero, or a later "<" would no longer
            // protect its commas.
            if (!quoted && c == '>' && angle > 0) --angle;
            if (c != ',' || quoted || angle > 0) continue;
        }
        elements.push_back(list.substr(start, std::min(i, list.size()) - start));
        start = i + 1;
    }
    return elements;
}

std::string qualify_bare_names(std::string_view list, std::string_view domain) {
    if (domain.empty()) return std::string(list);
    std::string out;
    bool first = true;
    for (std::string_view element : split_address_list(list)) {
        // The comma removed by the split is put back, and elements keep their own blanks, so
        // untouched ones come out exactly as written.
        if (!first) out += ',';
        first = false;
        std::string e(element);
        std::size_t open = e.rfind('<');
        std::size_t close = open == std::string::npos ? std::string::npos : e.find('>', open);
        if (open != std::string::npos && close != std::string::npos) {
            std::string_view address =
                trim_blanks(std::string_view(e).substr(open + 1, close - open - 1));
            // An empty "<>" gets no domain. Here address is a view into e, so it must not be used
            // after the insert.
            if (!address.empty() && address.find('@') == std::string_view::npos)
                e.insert(close, "@" + std::string(domain));
        } else {
            // A bare word, perhaps with a comment after it: "bob" or "bob (Bob B)".
            std::string_view word = trim_blanks(element);
            std::size_t comment = word.find('(');
            std::string_view address = trim_blanks(word.substr(0, comment));
            // Blanks, quotes, angle brackets, ":" or ";" mean more than one bare word, such as a
            // group, and leave the element alone.
            if (!address.empty() && address.find_first_of("@\" \t<>;:") == std::string_view::npos) {
                std::size_t at = e.find(address) + address.size();
                e.insert(at, "@" + std::string(domain));
            }
        }
        out += e;
    }
    return out;
}

std::string encode_display_names(std::string_view list) {
    if (is_ascii(list)) return std::string(list);
    std::string out;
    bool first = true;
    // Splitting first keeps a comma inside a quoted name from breaking that name into two
    // elements.
    for (std::string_view element : split_address_list(list)) {
        if (!first) out += ',';
        first = false;
        out += encode_element(element);
    }
    return out;
}

}  // namespace korvo
