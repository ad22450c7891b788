// EHLO keywords by what the session has, MAIL's SIZE parameter, and the size and space rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/esmtp.h"

namespace {

using korvo::server::EhloOffer;

TEST(Esmtp, EhloOffersTlsBeforeAndAuthOnlyInsideIt) {
    struct Case {
        // The first flag alone adds STARTTLS; with the second flag set as well, AUTH takes its
        // place. The number is the size limit, and 0 leaves SIZE without a figure.
        EhloOffer offer;
        std::vector<std::string> lines;
    } cases[] = {
        {{false, false, 10485760},
         {"PIPELINING", "8BITMIME", "ENHANCEDSTATUSCODES", "SMTPUTF8", "DSN", "SIZE 10485760"}},
        {{true, false, 10485760},
         {"PIPELINING", "8BITMIME", "ENHANCEDSTATUSCODES", "SMTPUTF8", "DSN", "SIZE 10485760",
          "STARTTLS"}},
        {{true, true, 0},
         {"PIPELINING", "8BITMIME", "ENHANCEDSTATUSCODES", "SMTPUTF8", "DSN", "SIZE",
          "AUTH PLAIN LOGIN"}},
    };
    // The whole vector is compared, so the order of the keywords matters as well.
    for (const auto& c : cases)
        EXPECT_EQ(korvo::server::ehlo_keywords(c.offer), c.lines);
}

// What the transcripts do not reach: AUTH= only where AUTH is offered (inside TLS), its
// xtext, MAIL and RCPT each taking only their own parameters, and the forms of DSN's.
TEST(Esmtp, ParametersFollowTheOffer) {
    using korvo::server::ParamCheck;
    // The two offers differ only in the second flag, which decides whether AUTH= is accepted.
    const EhloOffer clear{true, false, 100};
    const EhloOffer tls{true, true, 100};
    struct Case {
        const char* line;
        bool rcpt;
        // A reference, so the offers must be declared before the table and outlive it.
        const EhloOffer& offer;
        ParamCheck check;
        // The parameter at fault exactly as the client wrote it, or empty when all are accepted.
        // Of a repeated parameter the second is named: RET=FULL RET=HDRS gives RET=HDRS.
        const char* keyword;
    } cases[] = {
        {"MAIL FROM:<a@b> AUTH=<>", false, tls, ParamCheck::ok, ""},
        {"MAIL FROM:<a@b> AUTH=joe+40b.test SIZE=5", false, tls, ParamCheck::ok, ""},
        {"MAIL FROM:<a@b> AUTH=joe+4", false, tls, ParamCheck::bad, "AUTH=joe+4"},
        {"MAIL FROM:<a@b> AUTH=joe@b", false, clear, ParamCheck::not_offered, "AUTH=joe@b"},
        {"MAIL FROM:<a@b>   BODY=7BIT\tSIZE=0 ", false, clear, ParamCheck::ok, ""},
        {"RCPT TO:<a@b> SIZE=1", true, tls, ParamCheck::not_offered, "SIZE=1"},
        {"RCPT TO:<a@b>", true, clear, ParamCheck::ok, ""},
        // Delivery report requests: NOTIFY and ORCPT on RCPT, RET and ENVID on MAIL.
        {"RCPT TO:<a@b> notify=delay,Success ORCPT=rfc822;a+40b", true, clear, ParamCheck::ok, ""},
        {"RCPT TO:<a@b> NOTIFY=NEVER,SUCCESS", true, clear, ParamCheck::bad,
         "NOTIFY=NEVER,SUCCESS"},
        {"RCPT TO:<a@b> NOTIFY=FAILURE,FAILURE", true, clear, ParamCheck::bad,
         "NOTIFY=FAILURE,FAILURE"},
        {"RCPT TO:<a@b> NOTIFY=", true, clear, ParamCheck::bad, "NOTIFY="},
        {"RCPT TO:<a@b> ORCPT=a@b", true, clear, ParamCheck::bad, "ORCPT=a@b"},
        {"RCPT TO:<a@b> ORCPT=rfc822;a+4", true, clear, ParamCheck::bad, "ORCPT=rfc822;a+4"},
        {"RCPT TO:<a@b> RET=HDRS", true, clear, ParamCheck::not_offered, "RET=HDRS"},
        {"MAIL FROM:<a@b> RET=hdrs ENVID=QQ+2B1", false, clear, ParamCheck::ok, ""},
        {"MAIL FROM:<a@b> RET=ALL", false, clear, ParamCheck::bad, "RET=ALL"},
        {"MAIL FROM:<a@b> ENVID=a=b", false, clear, ParamCheck::bad, "ENVID=a=b"},
        {"MAIL FROM:<a@b> RET=FULL RET=HDRS", false, clear, ParamCheck::bad, "RET=HDRS"},
        {"MAIL FROM:<a@b> NOTIFY=NEVER", false, clear, ParamCheck::not_offered, "NOTIFY=NEVER"},
    };
    for (const auto& c : cases) {
        const auto verdict = korvo::server::check_parameters(c.line, c.rcpt, c.offer);
        EXPECT_EQ(verdict.check, c.check) << c.line;
        EXPECT_EQ(verdict.keyword, c.keyword) << c.line;
    }
}

TEST(Esmtp, SizeParameterAndLimits) {
    struct Case {
        const char* line;
        // Empty when there is no usable number, so SIZE=12x counts like no SIZE at all. A number
        // too large for 64 bits becomes UINT64_MAX instead of wrapping round to a small size.
        // SIZE=5 inside the angle brackets is part of the address.
        std::optional<std::uint64_t> size;
    } cases[] = {
        {"MAIL FROM:<a@b> SIZE=1000", 1000},
        {"MAIL FROM:<a@b> BODY=8BITMIME size=42", 42},
        {"MAIL FROM:<a@b>", std::nullopt},
        {"MAIL FROM:<a@b> SIZE=12x", std::nullopt},
        {"MAIL FROM:<a@b> SIZE=", std::nullopt},
        {"MAIL FROM:<SIZE=5@b>", std::nullopt},
        {"MAIL FROM:<a@b> SIZE=99999999999999999999999", UINT64_MAX},
    };
    for (const auto& c : cases)
        EXPECT_EQ(korvo::server::mail_size_parameter(c.line), c.size) << c.line;

    // The limit itself is still allowed, and a limit of 0 means none, even for the largest size.
    EXPECT_TRUE(korvo::server::over_max_size(11, 10));
    EXPECT_FALSE(korvo::server::over_max_size(10, 10));
    EXPECT_FALSE(korvo::server::over_max_size(UINT64_MAX, 0));

    using korvo::server::spool_too_full;
    // The arguments are the free space, the declared size and MAXSIZE. Without a declared size the
    // message is counted as MAXSIZE, so 5 MB free is too little for 10 MB. Half a megabyte is
    // refused even for 10 bytes, as some space stays in reserve. When the free space is unknown,
    // nothing is refused.
    constexpr std::uint64_t kMb = 1024 * 1024;
    EXPECT_TRUE(spool_too_full(5 * kMb, std::nullopt, 10 * kMb));  // room for less than MAXSIZE
    EXPECT_FALSE(spool_too_full(5 * kMb, 2 * kMb, 10 * kMb));      // the declared size fits
    EXPECT_TRUE(spool_too_full(kMb / 2, 10, 0));                   // under the margin
    EXPECT_FALSE(spool_too_full(std::nullopt, std::nullopt, 10 * kMb));
}

}  // namespace
