// A message as a sendmail caller hands it over on standard input: read line by line (a line
// of one "." ends it unless dots are ignored), its header block split off, the recipients
// taken from its To, Cc and Bcc fields, Bcc removed, and the Date, Message-ID and From a
// message must have added when missing. Pure but for the reading; re-entrant.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace korvo::sendmail {

// The largest message taken from standard input.
inline constexpr std::size_t kMessageLimit = 64u << 20;

struct Message {
    std::vector<std::string> header;  // one field per element, continuation lines joined by "\n"
    std::vector<std::string> body;    // the lines after the blank line, without line breaks
};

enum class ReadResult { ok, too_large, failed };

// Reads the message; line breaks (CR LF or LF) are taken off. With dot_ends a line holding
// only "." ends it. A leading "From " line (an mbox separator) is dropped.
ReadResult read_message(std::FILE* in, bool dot_ends, Message& out);

// The field's name ("To" of "To: a@b"), "" for a line that is no field.
std::string field_name(const std::string& field);
// The field's value with its continuation lines joined by blanks.
std::string field_value(const std::string& field);
bool has_field(const Message& m, const char* name);

// The addresses of an address list ("Ann <a@x>, b@y (Bob), "Doe, J" <j@z>, group: c@w;"):
// the address of each mailbox, without display names and comments.
std::vector<std::string> parse_addresses(const std::string& list);

// The recipients of -t: every address of To, Cc and Bcc (and their Resent- forms).
std::vector<std::string> header_recipients(const Message& m);
// Takes the Bcc fields (and Resent-Bcc) out of the header.
void remove_bcc(Message& m);

}  // namespace korvo::sendmail
