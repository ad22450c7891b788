// Base64 encoding (RFC 4648 alphabet, with padding, no line breaks): attachments of the
// client and the AUTH exchange of the delivery side. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace korvo {

std::string base64_encode(const unsigned char* data, std::size_t length);
std::string base64_encode(const std::string& bytes);

}  // namespace korvo
