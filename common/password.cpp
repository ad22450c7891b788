// Password hashing and checking (see password.h). crypt_r keeps its state in a zeroed area
// of its own, so calls never share a static buffer; the area is wiped after use because it
// held the clear password.
#include "common/password.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cstring>
#include <memory>

#include "common/config.h"
#include "platform/text.h"

namespace korvo {

namespace {

constexpr int kHashReadSize = 200;

bool accepted_method(const std::string& hash) {
    return hash.rfind("$y$", 0) == 0 || hash.rfind("$6$", 0) == 0;
}

std::string crypt_text(std::string_view password, const char* setting) {
    if (password.size() > kPasswordLimit || password.find('\0') != std::string_view::npos) {
        return "";
    }
    auto area = std::make_unique<crypt_data>();
    std::memset(area.get(), 0, sizeof *area);
    const std::string clear(password);
    const char* out = crypt_r(clear.c_str(), setting, area.get());
    std::string result = (out && out[0] != '*') ? out : "";
    OPENSSL_cleanse(area.get(), sizeof *area);
    return result;
}

}  // namespace

std::string hash_password(std::string_view password) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$y$", 0, nullptr, 0, setting, sizeof setting)) return "";
    return crypt_text(password, setting);
}

bool password_matches(std::string_view password, const std::string& stored_hash) {
    if (!accepted_method(stored_hash)) return false;
    const std::string computed = crypt_text(password, stored_hash.c_str());
    return !computed.empty() && computed.size() == stored_hash.size() &&
           CRYPTO_memcmp(computed.data(), stored_hash.data(), computed.size()) == 0;
}

std::string stored_password_hash(std::string_view user) {
    // A section name that is a system section ("_SMTP"...) is never a user.
    if (user.empty() || user[0] == '_') return "";
    return ini_string(user, kPasswordHashKey, "", kHashReadSize);
}

bool check_user_password(std::string_view user, std::string_view password) {
    return password_matches(password, stored_password_hash(user));
}

}  // namespace korvo
