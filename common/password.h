// Password hashes for users who authenticate to korvod: made with libxcrypt's crypt (yescrypt)
// and kept in the user's section of KORVO.INI (key PWHASH), never the clear password. Only
// yescrypt and SHA-512 hashes are accepted when checking, so an old weak hash cannot log in.
#pragma once

#include <string>
#include <string_view>

namespace korvo {

inline constexpr const char* kPasswordHashKey = "PWHASH";
inline constexpr std::size_t kPasswordLimit = 256;  // longest password taken

// A new yescrypt hash of the password with a fresh salt; "" when the library fails.
std::string hash_password(std::string_view password);
// Whether the password matches the stored hash (compared in constant time).
bool password_matches(std::string_view password, const std::string& stored_hash);
// The hash stored for the user ("" for none, and for a system section's name).
std::string stored_password_hash(std::string_view user);
// Whether the user's section holds a hash this system accepts, and the password matches it.
bool check_user_password(std::string_view user, std::string_view password);

}  // namespace korvo
