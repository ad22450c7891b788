// Reading and editing a message handed to the sendmail interface (see message.h).
#include "sendmail/message.h"

#include <algorithm>
#include <cctype>

#include "platform/text.h"

namespace korvo::sendmail {
namespace {

// Splits a mail message from a stream into header fields and body lines, then answers questions
// about the header and edits it. read_message keeps a folded field as one string, so the later
// functions can treat an element as a whole field. header_recipients passes the matching fields
// through field_value, which unfolds them, to parse_addresses, which cuts the list into bare
// addresses. Bcc recipients are found only while their fields are still there, so
// header_recipients has to run before remove_bcc.
constexpr const char* kRecipientFields[] = {"To",        "Cc",        "Bcc",
                                            "Resent-To", "Resent-Cc", "Resent-Bcc"};

// The name before the colon must be non-empty printable ASCII without blanks, so "Hello there: x"
// is no field and ends the header in read_message.
bool is_field_line(const std::string& line) {
    const std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos) return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c <= ' ' || c >= 127) return false;
    }
    return true;
}

bool is_bcc(const std::string& field) {
    const std::string name = field_name(field);
    return plat::equal_nocase(name, "Bcc") || plat::equal_nocase(name, "Resent-Bcc");
}

std::string trim(const std::string& text) {
    const std::size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return text.substr(b, text.find_last_not_of(" \t") - b + 1);
}

}  // namespace

ReadResult read_message(std::FILE* in, bool dot_ends, Message& out) {
    out = Message{};
    std::size_t total = 0;
    bool in_header = true, first = true;
    std::string line;
    int c;
    // Returns false only for the ending "."; the CR comes off first, so a "." followed by CR LF
    // ends the message too.
    auto take = [&](std::string text) -> bool {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (dot_ends && text == ".") return false;
        // Tested on the first line alone, so a later body line that starts with "From " is kept.
        if (first && text.starts_with("From ")) {
            first = false;
            return true;
        }
        first = false;
        if (in_header) {
            if (text.empty()) {
                in_header = false;
                return true;
            }
            // A continuation needs a field to join; an indented line with none before it fails
            // is_field_line as well and starts the body.
            if ((text[0] == ' ' || text[0] == '\t') && !out.header.empty()) {
                out.header.back() += "\n" + text;
                return true;
            }
            if (is_field_line(text)) {
                out.header.push_back(std::move(text));
                return true;
            }
            in_header = false;  // no header at all, or it ended without a blank line
        }
        out.body.push_back(std::move(text));
        return true;
    };
    while ((c = std::getc(in)) != EOF) {
        // The count includes line breaks and is checked before the byte is stored, so even one
        // endless line cannot grow past the limit. out then holds the lines taken so far.
        if (++total > kMessageLimit) return ReadResult::too_large;
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
            continue;
        }
        if (!take(std::move(line))) return ReadResult::ok;
        line.clear();
    }
    // getc returns EOF for an error too; only ferror tells a broken read from a finished one.
    if (std::ferror(in)) return ReadResult::failed;
    if (!line.empty()) take(std::move(line));
    return ReadResult::ok;
}

std::string field_name(const std::string& field) {
    const std::size_t colon = field.find(':');
    return colon == std::string::npos ? "" : field.substr(0, colon);
}

std::string field_value(const std::string& field) {
    const std::size_t colon = field.find(':');
    if (colon == std::string::npos) return "";
    std::string value = field.substr(colon + 1);
    std::replace(value.begin(), value.end(), '\n', ' ');
    return trim(value);
}

bool has_field(const Message& m, const char* name) {
    return std::any_of(m.header.begin(), m.header.end(), [&](const std::string& f) {
        return plat::equal_nocase(field_name(f), name);
    });
}

// Scans once, collecting text outside angle brackets in plain and text inside them in angle; flush
// prefers angle. In "Ann <a@x>, b@y (Bob)" the comma flushes "a@x" and drops "Ann", and the end of
// the list flushes "b@y", the comment having been skipped.
std::vector<std::string> parse_addresses(const std::string& list) {
    std::vector<std::string> out;
    std::string plain, angle;
    bool in_angle = false, saw_angle = false;
    int depth = 0;  // of comments
    auto flush = [&] {
        std::string address = trim(saw_angle ? angle : plain);
        if (!address.empty()) out.push_back(address);
        plain.clear();
        angle.clear();
        in_angle = saw_angle = false;
    };
    for (std::size_t i = 0; i < list.size(); ++i) {
        const char c = list[i];
        if (depth > 0) {
            if (c == '\\') ++i;
            // Comments nest, so "(a (b) c)" closes at its second ")". A backslash skips the
            // character after it, so an escaped parenthesis does not change the depth.
            depth += c == '(' ? 1 : c == ')' ? -1 : 0;
            continue;
        }
        if (c == '"') {  // a quoted display name, or a quoted local part
            std::string quoted(1, c);
            // Consumes up to the closing quote here, so the comma in "Doe, J" does not end the
            // mailbox.
            for (++i; i < list.size() && list[i] != '"'; ++i) {
                if (list[i] == '\\' && i + 1 < list.size()) quoted += list[i++];
                quoted += list[i];
            }
            quoted += '"';
            (in_angle ? angle : plain) += quoted;
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == '<') {
            in_angle = saw_angle = true;
            angle.clear();
        } else if (c == '>') {
            in_angle = false;
        } else if (in_angle) {
            angle += c;
        } else if (c == ',' || c == ';') {
            flush();
        } else if (c == ':') {
            plain.clear();  // a group's name
        } else if (!saw_angle) {
            plain += c;
        }
    }
    flush();
    // A display name without an address is no address ("undisclosed recipients").
    std::erase_if(out, [](const std::string& a) { return a.find(' ') != std::string::npos; });
    return out;
}

std::vector<std::string> header_recipients(const Message& m) {
    std::vector<std::string> out;
    for (const std::string& field : m.header) {
        const std::string name = field_name(field);
        for (const char* wanted : kRecipientFields)
            if (plat::equal_nocase(name, wanted))
                for (std::string& a : parse_addresses(field_value(field)))
                    out.push_back(std::move(a));
    }
    return out;
}

void remove_bcc(Message& m) {
    std::erase_if(m.header, is_bcc);
}

}  // namespace korvo::sendmail
