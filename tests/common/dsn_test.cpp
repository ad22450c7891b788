// Delivery report requests as the queue entry keeps them: what an R or S line gives back,
// the one form they are written in, the line that still fits the reader, and the decoding a
// report shows.
#include "common/dsn.h"

#include <gtest/gtest.h>

#include <string>

#include "common/queue_line.h"

namespace {

using korvo::recipient_dsn;

TEST(DsnTest, RecipientLinesGiveTheirRequestsBackInOneForm) {
    const struct {
        const char* line;
        const char* words;
    } cases[] = {
        {"<a@b>", ""},
        {"<a@b> NOTIFY=NEVER", " NOTIFY=NEVER"},
        {"<a@b>  notify=delay,Success\torcpt=rfc822;A+40b",
         " NOTIFY=SUCCESS,DELAY ORCPT=rfc822;A+40b"},
        // Malformed values count as not given; a value with ">" is still ORCPT's.
        {"<a@b> NOTIFY=NEVER,DELAY ORCPT=x", ""},
        {"<a@b> ORCPT=rfc822;<a@b>", " ORCPT=rfc822;<a@b>"},
        // Words before the address's ">" are the address's.
        {"<NOTIFY=NEVER@b>", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(korvo::recipient_dsn_words(korvo::recipient_dsn_of(c.line)), c.words) << c.line;

    const korvo::message_dsn m = korvo::message_dsn_of("<a@b> SIZE=5 ret=hdrs ENVID=QQ+2B1");
    EXPECT_EQ(m.ret, korvo::dsn_return::headers);
    EXPECT_EQ(korvo::message_dsn_words(m), " RET=HDRS ENVID=QQ+2B1");
    EXPECT_EQ(korvo::message_dsn_words(korvo::message_dsn_of("<a@b> BODY=8BITMIME")), "");
}

TEST(DsnTest, LineKeepsWhatFitsTheReader) {
    recipient_dsn dsn{korvo::notify_success | korvo::notify_failure,
                      "rfc822;" + std::string(150, 'x')};
    const std::string short_line = "R<a@b>";
    EXPECT_EQ(korvo::recipient_line(short_line, dsn),
              short_line + " NOTIFY=SUCCESS,FAILURE ORCPT=" + dsn.orcpt);
    // Too long with ORCPT: NOTIFY alone; too long even for that: the address alone.
    const std::string long_line = "R<" + std::string(60, 'u') + "@b>";
    EXPECT_EQ(korvo::recipient_line(long_line, dsn), long_line + " NOTIFY=SUCCESS,FAILURE");
    const std::string longest = "R<" + std::string(185, 'u') + "@b>";
    EXPECT_EQ(korvo::recipient_line(longest, dsn), longest);
    for (const std::string& line : {short_line, long_line, longest})
        EXPECT_TRUE(korvo::queue_line_fits(korvo::recipient_line(line, dsn))) << line;
    // A bare local name grows by the host a queue run gives it; its words go with it.
    EXPECT_GT(korvo::rewritten_recipient_length("R<joe> NOTIFY=NEVER"),
              korvo::rewritten_recipient_length("R<joe>") + 12);
}

TEST(DsnTest, ReportsShowXtextDecodedButNeverAControlByte) {
    EXPECT_EQ(korvo::xtext_shown("rfc822;bob+40x.test"), "rfc822;bob@x.test");
    EXPECT_EQ(korvo::xtext_shown("a+2Bb+3d"), "a+b=");
    EXPECT_EQ(korvo::xtext_shown("id+0D+0AX-Evil:+201"), "id+0D+0AX-Evil:+201");
    EXPECT_EQ(korvo::xtext_shown("cut+4"), "cut+4");
}

}  // namespace
