// The 7-bit form of 8-bit messages: what is left as it is, what cannot be converted, and the
// shape of a converted part (the interop test reads whole messages back with Python's email).
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "delivery/seven_bit.h"

namespace {

using korvo::has_8bit;
using korvo::to_seven_bit;

// One character in UTF-8, two bytes that are both above 0x7F, so quoted-printable has to write it
// as =C3=BC.
constexpr const char* kUmlaut = "\xc3\xbc";

// The type text goes in as given, so a caller adds its own boundary parameter, or leaves it out to
// build a message that cannot be split into parts.
std::string mime(const std::string& type, const std::string& body) {
    return "Subject: t\r\nMIME-Version: 1.0\r\nContent-Type: " + type + "\r\n\r\n" + body;
}

TEST(SevenBit, LeftAsItIsOrRefused) {
    const std::string u = kUmlaut;
    // A message that needs no change still counts as converted: the result then holds a value
    // equal to the input, while a refusal is an empty optional.
    struct Case {
        const char* name;
        std::string message;
        bool converts;
        bool unchanged;
    } cases[] = {
        {"7-bit", "Subject: t\r\n\r\nplain\r\n", true, true},
        {"8-bit header only", "Subject: gr" + u + "n\r\n\r\nplain\r\n", true, true},
        {"no boundary", mime("multipart/mixed", "--x\r\n\r\n" + u + "\r\n--x--\r\n"), false, false},
        {"no delimiter", mime("multipart/mixed; boundary=x", u + "\r\n"), false, false},
        {"8-bit preamble",
         mime("multipart/mixed; boundary=x", u + "\r\n--x\r\n\r\nok\r\n--x--\r\n"), false, false},
        {"8-bit in base64", "Subject: t\r\nContent-Transfer-Encoding: base64\r\n\r\n" + u + "\r\n",
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> out = to_seven_bit(c.message);
        // This has to be fatal: the next check dereferences the result, which must not happen when
        // the optional is empty.
        ASSERT_EQ(out.has_value(), c.converts);
        if (c.unchanged) {
            EXPECT_EQ(*out, c.message);
        }
    }
}

TEST(SevenBit, NestedPartsBecomeQuotedPrintableInShortLines) {
    // 200 characters are well over the 76 that quoted-printable allows in a line, so the part
    // comes out right only with soft line breaks.
    const std::string long_line(200, 'a');
    // The end of the text holds the cases that need escaping: the 8-bit character, a literal "="
    // and a space just before the line end.
    const std::string inner =
        "Content-Type: text/plain; charset=utf-8\r\n\r\n" + long_line + kUmlaut + "=x \r\n";
    // The outer boundary contains a semicolon inside quotes, so a parameter parser that simply
    // cuts at ";" would look for the wrong delimiter.
    const std::string message =
        mime("multipart/mixed; boundary=\"a;b\"",
             "--a;b\r\nContent-Type: message/rfc822\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
             "Subject: inner\r\nMIME-Version: 1.0\r\n"
             "Content-Type: multipart/alternative; boundary=in\r\n\r\n--in\r\n" +
                 inner + "--in--\r\n--a;b--\r\n");
    const std::optional<std::string> out = to_seven_bit(message);
    ASSERT_TRUE(out);
    EXPECT_FALSE(has_8bit(*out));
    // The message part is 7bit now, its text part quoted-printable; nothing else changed.
    EXPECT_NE(out->find("Content-Type: message/rfc822\r\nContent-Transfer-Encoding: 7bit\r\n"),
              std::string::npos);
    EXPECT_NE(out->find("Content-Transfer-Encoding: quoted-printable\r\n"), std::string::npos);
    // The two bytes become =C3=BC, the "=" becomes =3D, "x" stays, and the space at the line end
    // becomes =20. Both closing delimiters must follow untouched.
    EXPECT_NE(out->find("=C3=BC=3Dx=20\r\n--in--\r\n--a;b--\r\n"), std::string::npos) << *out;
    std::istringstream lines(*out);
    for (std::string line; std::getline(lines, line);) {
        // getline removes the LF but leaves the CR, hence the one extra byte in the limit.
        EXPECT_LE(line.size(), 77u) << line;  // 76 and the CR
        EXPECT_TRUE(line.empty() || line.back() == '\r') << line;
    }
}

}  // namespace
