// The MTA-STS texts from outside: the TXT record, the policy file and the mx patterns.
#include "delivery/mta_sts.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {

// Each row pairs a TXT text with the id it must give, and nullopt stands for a text that is no
// usable record. Spacing after a semicolon, a closing semicolon and an unknown field such as x=y
// change nothing. The last id has 33 characters, one more than may be used.
TEST(MtaStsTest, TheRecordGivesItsIdOnlyWhenWellFormed) {
    const struct {
        const char* text;
        std::optional<std::string> id;
    } cases[] = {
        {"v=STSv1; id=20160831085700Z", "20160831085700Z"},
        {"v=STSv1;id=abc;", "abc"},
        {"v=STSv1; x=y; id=abc", "abc"},
        {"id=abc; v=STSv1", std::nullopt},  // the version comes first
        {"v=STSv2; id=abc", std::nullopt},
        {"v=STSv1; id=not-alnum", std::nullopt},
        {"v=STSv1", std::nullopt},
        {"v=spf1 -all", std::nullopt},
        {"v=STSv1; id=123456789012345678901234567890123", std::nullopt},  // over 32
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_sts_record(c.text), c.id) << c.text;
}

TEST(MtaStsTest, APolicyNeedsVersionModeAndMaxAge) {
    // The CRLF line ends must not reach the values, and the patterns come back in file order and
    // in lower case, so *.Example.net becomes *.example.net.
    const auto policy = parse_sts_policy(
        "version: STSv1\r\nmode: enforce\r\nmx: mail.example.com\r\nmx: *.Example.net\r\n"
        "max_age: 604800\r\n");
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy->mode, StsMode::enforce);
    EXPECT_EQ(policy->mx, (std::vector<std::string>{"mail.example.com", "*.example.net"}));
    EXPECT_EQ(policy->max_age, 604800);
    // Mode none names no mx and is still a policy; this text also shows that bare LF line ends are
    // accepted.
    EXPECT_EQ(parse_sts_policy("version: STSv1\nmode: none\nmax_age: 10\n")->mode, StsMode::none);
    EXPECT_EQ(parse_sts_policy("version: STSv1\nmode: testing\nmx: a\nmax_age: 99999999999\n"),
              std::nullopt);  // more digits than an age has
    // Nine digits pass the length check that eleven failed just above, but the age is then cut
    // down to the limit.
    EXPECT_EQ(
        parse_sts_policy("version: STSv1\nmode: testing\nmx: a\nmax_age: 999999999\n")->max_age,
        kStsMaxAgeLimit);
    for (const char* broken : {"mode: enforce\nmx: a\nmax_age: 1\n",
                               "version: STSv1\nmode: enforce\nmax_age: 1\n",  // no mx
                               "version: STSv1\nmode: strict\nmx: a\nmax_age: 1\n",
                               "version: STSv1\nmode: enforce\nmx: a\n", "<html>"})
        EXPECT_EQ(parse_sts_policy(broken), std::nullopt) << broken;
}

TEST(MtaStsTest, AWildcardStandsForOneLabel) {
    EXPECT_TRUE(sts_mx_matches("mail.example.com", "MAIL.example.com."));
    EXPECT_TRUE(sts_mx_matches("*.example.com", "mx1.example.com"));
    // The star takes exactly one label: a.b would be two and the bare domain none.
    EXPECT_FALSE(sts_mx_matches("*.example.com", "a.b.example.com"));
    EXPECT_FALSE(sts_mx_matches("*.example.com", "example.com"));
    // The pattern must cover the whole host name, so a matching beginning is not enough.
    EXPECT_FALSE(sts_mx_matches("mail.example.com", "mail.example.com.evil.test"));
}

}  // namespace
}  // namespace korvo
