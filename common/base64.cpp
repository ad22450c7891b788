// Base64 encoding (see base64.h): three bytes to four characters, '=' for the missing ones.
#include "common/base64.h"

#include <openssl/evp.h>

namespace korvo {

namespace {

// Turns bytes into padded base64 text and back, keeping no state between calls. Encoding is done
// here by table lookup, with the string overload forwarding to the pointer one. Decoding checks
// the form of the text first and only then hands it to OpenSSL for the conversion.
constexpr const char* kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64_encode(const unsigned char* data, std::size_t length) {
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    for (std::size_t i = 0; i < length; i += 3) {
        const unsigned b0 = data[i];
        const unsigned b1 = i + 1 < length ? data[i + 1] : 0;
        const unsigned b2 = i + 2 < length ? data[i + 2] : 0;
        out += kBase64Alphabet[b0 >> 2];
        out += kBase64Alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        out += i + 1 < length ? kBase64Alphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
        out += i + 2 < length ? kBase64Alphabet[b2 & 63] : '=';
    }
    return out;
}

std::string base64_encode(const std::string& bytes) {
    return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

bool base64_decode(std::string_view text, std::string& out) {
    if (text.size() % 4 != 0) return false;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '+' || c == '/';
        // '=' counts as padding only in the last two places, and nothing but '=' may follow it:
        // "QQ=A" fails at its last letter.
        if (c == '=' && i + 2 >= text.size()) {
            ++padding;
        } else if (!alphabet || padding > 0) {
            return false;
        }
    }
    out.assign(text.size() / 4 * 3, '\0');
    if (text.empty()) return true;
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return false;
    // EVP_DecodeBlock counts three bytes for each quantum, padded or not. "QQ==" gives n = 3 with
    // padding 2, which leaves the single byte "A".
    out.resize(static_cast<std::size_t>(n) - padding);
    return true;
}

}  // namespace korvo
