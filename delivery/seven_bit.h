// 8-bit message text for peers that do not offer 8BITMIME: a message whose bytes are all
// 7-bit goes as it is; one with 8-bit bytes is rewritten with each 8-bit MIME part of its
// body (text or other, at any depth of multipart and message/rfc822) in quoted-printable and
// its Content-Transfer-Encoding set to match, header fields left untouched (what a reader
// shows of them does not change). A structure that cannot be followed (a multipart without
// its boundary or without a delimiter line, 8-bit bytes in an already encoded part or
// between the parts) is not converted. Pure functions over the message text, so the DKIM
// signer can sign exactly what goes out.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvo {

// Whether the text holds a byte above 127.
bool has_8bit(std::string_view text);
// The message made 7-bit (lines end in CR LF), or nothing when it cannot be converted.
std::optional<std::string> to_seven_bit(std::string_view message);

}  // namespace korvo
