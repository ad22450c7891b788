// AUTH exchanges (see auth.h). A user name or password with a zero byte, or longer than the
// password limit, makes the response malformed; PLAIN's authorization identity must be empty
// or equal the user, since a session acts only as the user who logged in.
#include "server/auth.h"

#include "common/base64.h"
#include "common/password.h"
#include "platform/text.h"

namespace korvo::server {

namespace {

// Runs one AUTH attempt as a state machine whose state is held in the caller's AuthExchange.
// auth_start picks the mechanism and takes an initial response if there is one; auth_response
// takes the client lines after that. Both return an AuthStep: a challenge leaves the exchange
// open, while check and over reset it before returning, so no user name stays behind for the next
// attempt.
constexpr const char* kUsernameChallenge = "VXNlcm5hbWU6";  // "Username:"
constexpr const char* kPasswordChallenge = "UGFzc3dvcmQ6";  // "Password:"
// 1024 characters of base64 decode to at most 768 bytes.
constexpr std::size_t kResponseLimit = 1024;                // base64 text of one response

AuthStep over(AuthExchange& x, AuthStep::Kind kind) {
    x = AuthExchange{};
    AuthStep step;
    step.kind = kind;
    return step;
}

AuthStep challenge(const char* text) {
    AuthStep step;
    step.kind = AuthStep::Kind::challenge;
    step.challenge = text;
    return step;
}

bool plain_text(const std::string& s) {
    return !s.empty() && s.size() <= kPasswordLimit && s.find('\0') == std::string::npos;
}

// Takes its strings by value because the first line resets the exchange, and LOGIN passes x.user,
// which that reset clears.
AuthStep check(AuthExchange& x, std::string user, std::string password) {
    x = AuthExchange{};
    if (!plain_text(user) || !plain_text(password)) return over(x, AuthStep::Kind::malformed);
    AuthStep step;
    step.kind = AuthStep::Kind::check;
    step.user = std::move(user);
    step.password = std::move(password);
    return step;
}

// "authzid NUL user NUL password".
AuthStep plain_credentials(AuthExchange& x, std::string_view response) {
    std::string text;
    if (!decode_base64(response, text)) return over(x, AuthStep::Kind::malformed);
    const auto first = text.find('\0');
    // Skips the second search when there is no first NUL, since npos + 1 would wrap to 0 and
    // search from the start. For NUL "ann" NUL "pw", first is 0 and second is 4, giving an empty
    // identity, user "ann" and password "pw". A third NUL stays in the password, where check
    // refuses it.
    const auto second = first == std::string::npos ? first : text.find('\0', first + 1);
    if (second == std::string::npos) return over(x, AuthStep::Kind::malformed);
    const std::string identity = text.substr(0, first);
    std::string user = text.substr(first + 1, second - first - 1);
    if (!identity.empty() && identity != user) return over(x, AuthStep::Kind::malformed);
    return check(x, std::move(user), text.substr(second + 1));
}

}  // namespace

bool decode_base64(std::string_view text, std::string& out) {
    // An empty line is refused here, so neither mechanism accepts one as a response.
    if (text.empty() || text.size() > kResponseLimit) return false;
    return base64_decode(text, out);
}

bool auth_in_progress(const AuthExchange& x) {
    return x.mechanism != AuthExchange::Mechanism::none;
}

AuthStep auth_start(AuthExchange& x, std::string_view argument) {
    x = AuthExchange{};
    const auto blank = argument.find(' ');
    const std::string_view name = argument.substr(0, blank);
    const std::string_view initial =
        blank == std::string_view::npos ? std::string_view{} : argument.substr(blank + 1);
    if (plat::equal_nocase(name, "PLAIN")) {
        x.mechanism = AuthExchange::Mechanism::plain;
        // A name followed by a lone blank counts as having no initial response, just like the bare
        // name.
        if (initial.empty()) {
            x.stage = 1;
            return challenge("");
        }
        // "=" stands for an empty initial response, which cannot hold the two NULs PLAIN needs.
        if (initial == "=") return over(x, AuthStep::Kind::malformed);
        return plain_credentials(x, initial);
    }
    if (plat::equal_nocase(name, "LOGIN")) {
        x.mechanism = AuthExchange::Mechanism::login;
        if (initial.empty()) {
            x.stage = 1;
            return challenge(kUsernameChallenge);
        }
        std::string user;
        if (!decode_base64(initial, user)) return over(x, AuthStep::Kind::malformed);
        x.user = user;
        x.stage = 2;
        return challenge(kPasswordChallenge);
    }
    return over(x, AuthStep::Kind::unknown);
}

AuthStep auth_response(AuthExchange& x, std::string_view line) {
    // Tested before any decoding, as "*" is no base64 and would otherwise count as malformed.
    if (line == "*") return over(x, AuthStep::Kind::cancelled);
    if (x.mechanism == AuthExchange::Mechanism::plain) return plain_credentials(x, line);
    if (x.mechanism != AuthExchange::Mechanism::login) return over(x, AuthStep::Kind::malformed);
    std::string text;
    if (!decode_base64(line, text)) return over(x, AuthStep::Kind::malformed);
    // LOGIN sends the user name first and the password second; stage tells which one this line is.
    if (x.stage == 1) {
        x.user = text;
        x.stage = 2;
        return challenge(kPasswordChallenge);
    }
    return check(x, x.user, text);
}

}  // namespace korvo::server
