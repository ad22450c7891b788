// Base64 (RFC 4648 alphabet, with padding, no line breaks): attachments of the client, the
// AUTH exchanges and DKIM's keys and signatures. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvo {

std::string base64_encode(const unsigned char* data, std::size_t length);
std::string base64_encode(const std::string& bytes);
// The bytes of a padded text of whole quanta (no blanks); false when it is not one.
bool base64_decode(std::string_view text, std::string& out);

}  // namespace korvo
