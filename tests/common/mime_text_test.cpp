// Text in any language: the UTF-8 test at its edges, encoded words cut between characters,
// display names in address lists, and quoted-printable lines.
#include "common/mime_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvo {
namespace {

TEST(MimeText, Utf8IsTextOnlyWhenWellFormed) {
    const struct {
        std::string bytes;
        bool whole, cut;
    } cases[] = {
        {"plain", true, true},
        {"Gr\xc3\xbc\xc3\x9f"
         "e \xe6\x97\xa5\xe6\x9c\xac \xe2\x9c\x93 \xf0\x9f\x98\x80",
         true, true},
        {"\xc3", false, true},  // cut short at the end
        {"\xe6\x97", false, true},
        {"\xc3"
         "a",
         false, false},                      // a lead byte without its follower
        {"\x80", false, false},              // a follower alone
        {"\xc0\xaf", false, false},          // overlong "/"
        {"\xe0\x80\xaf", false, false},      // overlong, three bytes
        {"\xed\xa0\x80", false, false},      // a surrogate
        {"\xf4\x90\x80\x80", false, false},  // past U+10FFFF
        {"Gr\xfc\xdf"
         "e",
         false, false},  // Latin-1
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_utf8(c.bytes), c.whole) << c.bytes;
        EXPECT_EQ(is_utf8(c.bytes, true), c.cut) << c.bytes;
    }
    EXPECT_EQ(utf8_whole("ab\xe6\x97"), 2u);
    EXPECT_EQ(utf8_whole("ab\xe6\x97\xa5"), 5u);
    EXPECT_EQ(utf8_prefix("a\xe6\x97\xa5", 2), 1u);
    EXPECT_EQ(utf8_prefix("a\xe6\x97\xa5", 4), 4u);
}

// Decodes the base64 of one encoded word ("=?utf-8?B?...?=").
std::string decoded_word(const std::string& word) {
    EXPECT_EQ(word.rfind("=?utf-8?B?", 0), 0u) << word;
    EXPECT_EQ(word.substr(word.size() - 2), "?=") << word;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0, value = 0;
    for (char c : word.substr(10, word.size() - 12)) {
        if (c == '=') break;
        value = value << 6 | static_cast<unsigned>(alphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

TEST(MimeText, HeaderWordsAreCutBetweenCharactersAndStayShort) {
    EXPECT_EQ(header_words("Lunch at noon", "\n "), "Lunch at noon");
    EXPECT_EQ(header_words("Gr\xc3\xbc\xc3\x9f"
                           "e",
                           "\n "),
              "=?utf-8?B?R3LDvMOfZQ==?=");
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "\xe6\x97\xa5";  // three bytes each: 39 bytes do not hold a whole number of
    text += " ok";               // every fourteenth character
    std::string joined = header_words(text, "\n ");
    std::string back;
    std::size_t start = 0;
    while (start < joined.size()) {
        std::size_t end = joined.find("\n ", start);
        std::string word = joined.substr(start, end == std::string::npos ? end : end - start);
        EXPECT_LE(word.size(), 75u);
        std::string piece = decoded_word(word);
        EXPECT_TRUE(is_utf8(piece)) << word;
        back += piece;
        start = end == std::string::npos ? joined.size() : end + 2;
    }
    EXPECT_EQ(back, text);
}

// Display names in any language become encoded words; bare names get the mail domain.
TEST(MimeText, DisplayNamesInAnyLanguageAreEncodedAndAddressesKept) {
    const struct {
        const char *in, *out;
    } cases[] = {
        {"bob, \"Amy A\" <amy@x.test>", "bob, \"Amy A\" <amy@x.test>"},
        {"J\xc3\xb6rg <j@x.test>", "=?utf-8?B?SsO2cmc=?= <j@x.test>"},
        // Quotes dropped; the comma inside them separates nothing.
        {"bob,  \"M\xc3\xbcller, J\xc3\xb6rg\" <j@x.test>",
         "bob,  =?utf-8?B?TcO8bGxlciwgSsO2cmc=?= <j@x.test>"},
        {"\"A \\\"J\xc3\xb6\\\"\" <j@x.test>", "=?utf-8?B?QSAiSsO2Ig==?= <j@x.test>"},
        // An address of its own in 8 bits has no name to encode.
        {"j\xc3\xb6rg@x.test", "j\xc3\xb6rg@x.test"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encode_display_names(c.in), c.out) << c.in;
    const struct {
        const char *in, *out;
    } bare[] = {
        {"bob", "bob@mail.test"},
        {"bob, amy@x.test,  carol (Carol C)",
         "bob@mail.test, amy@x.test,  carol@mail.test (Carol C)"},
        {"\"Bob, B\" <bob>, <amy@x.test>", "\"Bob, B\" <bob@mail.test>, <amy@x.test>"},
        {"Undisclosed recipients:;", "Undisclosed recipients:;"},
        {"", ""},
    };
    for (const auto& c : bare)
        EXPECT_EQ(qualify_bare_names(c.in, "mail.test"), c.out) << c.in;
    EXPECT_EQ(qualify_bare_names("bob", ""), "bob");
    EXPECT_EQ(mime_parameter("name", "notes.txt"), "name=\"notes.txt\"");
    EXPECT_EQ(mime_parameter("name", "\xe6\x97\xa5 1.txt"), "name*=utf-8''%E6%97%A5%201.txt");
}

TEST(MimeText, QuotedPrintableKeepsLinesShortAndEndsVisible) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain text\r\n", "plain text\n"},
        {"a=b\n", "a=3Db\n"},
        {"Gr\xc3\xbc\xc3\x9f"
         "e",
         "Gr=C3=BC=C3=9Fe"},
        {"trailing \t\r\nx ", "trailing =09\nx=20"},
        {"bare\rcr", "bare=0Dcr"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quoted_printable(c.in), c.out) << c.in;
    // A long line of encoded characters: soft breaks keep each line within 76 and never
    // split an "=XX".
    std::string long_line(100, 'x');
    for (int i = 0; i < 30; ++i)
        long_line += "\xc3\xbc";
    std::string encoded = quoted_printable(long_line + "\r\n");
    std::string joined;
    std::size_t start = 0;
    while (start < encoded.size()) {
        std::size_t end = encoded.find('\n', start);
        std::string line = encoded.substr(start, end - start);
        EXPECT_LE(line.size(), 76u) << line;
        if (end + 1 < encoded.size()) {
            ASSERT_EQ(line.back(), '=');
            line.pop_back();
        }
        joined += line;
        start = end + 1;
    }
    std::string expected(100, 'x');
    for (int i = 0; i < 30; ++i)
        expected += "=C3=BC";
    EXPECT_EQ(joined, expected);
    EXPECT_EQ(text_part_header(text_form_of("plain", true)),
              "Content-Type: text/plain; charset=us-ascii\n");
    EXPECT_EQ(text_part_header(text_form_of("\xc3\xbc", false)),
              "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n");
    EXPECT_TRUE(text_form_of("\xc3\xbc", true).quoted_printable);
}

}  // namespace
}  // namespace korvo
