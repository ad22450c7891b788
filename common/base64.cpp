// Base64 encoding (see base64.h): three bytes to four characters, '=' for the missing ones.
#include "common/base64.h"

namespace korvo {

namespace {

// Encodes bytes in memory as padded text; the string overload forwards to the pointer version,
// which uses each 6-bit value as an index here, so the order of characters must not change.
constexpr const char* kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64_encode(const unsigned char* data, std::size_t length) {
    std::string out;
    // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((length + 2) / 3 * 4);
    for (std::size_t i = 0; i < length; i += 3) {
        const unsigned b0 = data[i];
        // Zero stands in past the end, so nothing beyond data is read and the leftover low bits
        // are 0.
        const unsigned b1 = i + 1 < length ? data[i + 1] : 0;
        const unsigned b2 = i + 2 < length ? data[i + 2] : 0;
        out += kBase64Alphabet[b0 >> 2];
        out += kBase64Alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        // A lone byte 77 gives indexes 19 and 16, then two pads: "TQ==".
        out += i + 1 < length ? kBase64Alphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
        out += i + 2 < length ? kBase64Alphabet[b2 & 63] : '=';
    }
    return out;
}

std::string base64_encode(const std::string& bytes) {
    // Passing size() keeps embedded zero bytes in the encoding.
    return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace korvo
