// AUTH exchanges as a client drives them: each case is the AUTH argument, the lines that
// follow, and how the exchange ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/auth.h"

namespace {

using Kind = korvo::server::AuthStep::Kind;

TEST(AuthExchange, PlainAndLoginGiveTheCredentialsOrTheReasonToRefuse) {
    struct Case {
        const char* argument;
        std::vector<const char*> lines;
        Kind end;
        const char* user;
        const char* password;
    } cases[] = {
        // "\0joe\0pw 1"
        {"PLAIN AGpvZQBwdyAx", {}, Kind::check, "joe", "pw 1"},
        {"plain", {"AGpvZQBwdyAx"}, Kind::check, "joe", "pw 1"},
        // "joe\0joe\0pw": an identity equal to the user
        {"PLAIN am9lAGpvZQBwdw==", {}, Kind::check, "joe", "pw"},
        // "bob\0joe\0pw": acting as another user is refused
        {"PLAIN Ym9iAGpvZQBwdw==", {}, Kind::malformed, "", ""},
        // "\0joe" without a password
        {"PLAIN AGpvZQ==", {}, Kind::malformed, "", ""},
        {"PLAIN not*base64", {}, Kind::malformed, "", ""},
        {"PLAIN", {"*"}, Kind::cancelled, "", ""},
        {"LOGIN", {"am9l", "cHcgMQ=="}, Kind::check, "joe", "pw 1"},
        {"LOGIN am9l", {"cHcgMQ=="}, Kind::check, "joe", "pw 1"},
        {"LOGIN", {"am9l", "*"}, Kind::cancelled, "", ""},
        {"LOGIN", {"am9"}, Kind::malformed, "", ""},
        {"CRAM-MD5", {}, Kind::unknown, "", ""},
        {"", {}, Kind::unknown, "", ""},
    };
    for (const Case& c : cases) {
        korvo::server::AuthExchange x;
        korvo::server::AuthStep step = korvo::server::auth_start(x, c.argument);
        for (const char* line : c.lines) {
            ASSERT_EQ(step.kind, Kind::challenge) << c.argument << " / " << line;
            step = korvo::server::auth_response(x, line);
        }
        EXPECT_EQ(step.kind, c.end) << c.argument;
        EXPECT_EQ(step.user, c.user) << c.argument;
        EXPECT_EQ(step.password, c.password) << c.argument;
        EXPECT_FALSE(korvo::server::auth_in_progress(x)) << c.argument;
    }
}

TEST(AuthExchange, LoginAsksForUserThenPassword) {
    korvo::server::AuthExchange x;
    EXPECT_EQ(korvo::server::auth_start(x, "LOGIN").challenge, "VXNlcm5hbWU6");
    EXPECT_TRUE(korvo::server::auth_in_progress(x));
    EXPECT_EQ(korvo::server::auth_response(x, "am9l").challenge, "UGFzc3dvcmQ6");
}

}  // namespace
