// The server's side of AUTH PLAIN and AUTH LOGIN: the exchange of one attempt as a small state
// machine fed with the AUTH argument and then one client line at a time. It decodes and
// splits the credentials and says what to answer; checking them against the user's password
// hash is the caller's (password.h). Pure functions of their arguments and the exchange.
#pragma once

#include <string>
#include <string_view>

namespace korvo::server {

struct AuthExchange {
    enum class Mechanism { none, plain, login };
    Mechanism mechanism = Mechanism::none;
    int stage = 0;  // PLAIN: 1 waits for the credentials; LOGIN: 1 the user, 2 the password
    std::string user;
};

struct AuthStep {
    enum class Kind {
        challenge,  // reply "334 <challenge>" and feed the next line to auth_response
        check,      // check user and password; the exchange is over
        unknown,    // 504: a mechanism not offered; over
        malformed,  // 501: not base64 or not the mechanism's form; over
        cancelled,  // 501: the client sent "*"; over
    };
    Kind kind = Kind::malformed;
    std::string challenge;  // base64 text after "334 "
    std::string user;
    std::string password;
};

// argument: the text after "AUTH " (mechanism and optional initial response).
AuthStep auth_start(AuthExchange& x, std::string_view argument);
AuthStep auth_response(AuthExchange& x, std::string_view line);
// Whether an exchange waits for a client line.
bool auth_in_progress(const AuthExchange& x);

// Strict base64 (RFC 4648 alphabet, padding required); false when the text is not that.
bool decode_base64(std::string_view text, std::string& out);

}  // namespace korvo::server
