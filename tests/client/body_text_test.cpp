// The body text of the temporary file (line breaking), base64 lines, and the binary test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/assembly.h"
#include "client/attachments.h"
#include "client/state.h"
#include "platform/files.h"
#include "tests/support/support.h"

namespace {

using namespace korvo::client;
using korvo_test::read_file;

// Returns what write_body_text put into the temporary file whose name it hands back. The file is
// deleted before the name is checked, so a failed check leaves nothing on disk.
std::string body_of(const std::string& text, bool wrap) {
    std::string temp;
    EXPECT_EQ(write_body_text(text, wrap, temp), 1);
    std::string bytes = read_file(temp);
    plat::remove_file(temp);
    // The extension matters beyond this test: queue_message deletes a body file ending in ".tmp"
    // after queueing it and keeps any other.
    EXPECT_TRUE(temp.size() > 4 && temp.substr(temp.size() - 4) == ".tmp") << temp;
    return bytes;
}

TEST(WriteBodyText, BreaksLongLines) {
    reset_client_state();
    // The blank at position 60 lies within the first 72 columns, so the line breaks there and the
    // blank is dropped.
    std::string blank60 = std::string(60, 'a') + " " + std::string(39, 'b');
    std::string x72(72, 'x'), x73(73, 'x');
    struct Case {
        std::string text, expected;
    };
    // One CR LF is added at the end in every case, even for empty text. A word longer than the
    // column is cut hard: 73 letters become 72 and 1, and 100 become 72 and 28.
    const std::vector<Case> cases = {
        {"", "\r\n"},
        {"short line\r\n", "short line\r\n\r\n"},
        {blank60, std::string(60, 'a') + "\r\n" + std::string(39, 'b') + "\r\n"},
        {std::string(100, 'c'), std::string(72, 'c') + "\r\n" + std::string(28, 'c') + "\r\n"},
        {x72 + "\r\nnext\r\n", x72 + "\r\nnext\r\n\r\n"},
        {x73 + "\r\nnext\r\n", x72 + "\r\nx\r\nnext\r\n\r\n"},
        // Blanks after a break are dropped across the line end and the empty lines after it.
        {std::string(72, 'd') + "      \r\n\r\n\r\nnext", std::string(72, 'd') + "\r\nnext\r\n"},
        {"a\tb " + std::string(90, 'e'),
         "a\tb\r\n" + std::string(72, 'e') + "\r\n" + std::string(18, 'e') + "\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(body_of(c.text, true), c.expected) << c.text;
    // Without breaking the text is written as it is.
    EXPECT_EQ(body_of(std::string(100, 'c'), false), std::string(100, 'c') + "\r\n");
}

TEST(WriteBodyText, WrapColumnFollowsSendWrap) {
    reset_client_state();
    client_state.options.send_wrap = 40;
    // The first 40 columns hold no blank, so the run of 50 letters is cut in the middle at column
    // 40.
    std::string text = std::string(50, 'a') + " " + std::string(30, 'b');
    EXPECT_EQ(body_of(text, true), std::string(40, 'a') + "\r\n" + std::string(10, 'a') + " " +
                                       std::string(30, 'b') + "\r\n");
}

TEST(WriteBodyText, WrapColumnBeyondTheLineLeavesItWhole) {
    reset_client_state();
    client_state.options.send_wrap = 120;
    // The line of 90 would break at the usual 72 but is shorter than 120, so it stays whole.
    std::string line(90, 'f');
    EXPECT_EQ(body_of(line + "\r\nnext", true), line + "\r\nnext\r\n");
    // A column that falls on the CR of the line end keeps the CR LF together.
    client_state.options.send_wrap = 74;
    // 73 letters and the CR make exactly 74 characters. A plain cut there would leave the LF alone
    // on the next line.
    std::string g73(73, 'g');
    EXPECT_EQ(body_of(g73 + "\r\nnext", true), g73 + "\r\nnext\r\n");
}

TEST(Base64, LinesOfFiftyFourBytes) {
    std::vector<unsigned char> bytes(54);
    for (int i = 0; i < 54; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    EXPECT_EQ(base64_line(bytes.data(), 54).size(), 72u);
    const unsigned char man[] = {'M', 'a', 'n'};
    EXPECT_EQ(base64_line(man, 3), "TWFu");
    // The length argument decides how much of the array is encoded. Two bytes give one padding
    // sign and a single byte gives two, so the result keeps to groups of four characters.
    EXPECT_EQ(base64_line(man, 2), "TWE=");
    EXPECT_EQ(base64_line(man, 1), "TQ==");
    // Bytes above 0x7F must not be taken as negative numbers, and the zero byte must be encoded
    // and not end the input.
    const unsigned char high[] = {0xFF, 0xFE, 0x00};
    EXPECT_EQ(base64_line(high, 3), "//4A");
}

TEST(IsBinaryFile, LooksAtTheFirstKilobyteOnly) {
    korvo_test::MailTree tree;
    std::string dir = tree.root();
    struct Case {
        std::string name, bytes;
        int binary;
    };
    // The test reads 1024 bytes, so a stray high byte at 1050 goes unnoticed while the one at 1000
    // makes the file binary. Followed by a plain letter, the value 200 is not valid UTF-8.
    std::string late_high(1100, 'a');
    late_high[1050] = static_cast<char>(200);
    std::string early_high(1100, 'a');
    early_high[1000] = static_cast<char>(200);
    // Tab and form feed count as text, vertical tab and escape do not. In "cut.txt" the three-byte
    // character starts at 1022, so only two of its bytes fall inside the block.
    const std::vector<Case> cases = {
        {"text.txt", "line\r\n\tand\x0c more\r\n", 0},
        {"late.txt", late_high, 0},
        {"early.bin", early_high, 1},
        {"nul.bin", std::string("ab\0cd", 5), 1},
        {"vt.bin", "a\x0b", 1},
        {"esc.bin", "a\x1b[0m", 1},
        {"empty.txt", "", 0},
        // Text in any language: well-formed UTF-8, also when the block ends inside a
        // character; other 8-bit bytes stay binary.
        {"utf8.txt",
         "Gr\xc3\xbc\xc3\x9f"
         "e \xe6\x97\xa5\xe6\x9c\xac\r\n",
         0},
        {"cut.txt", std::string(1022, 'a') + "\xe6\x97\xa5", 0},
        {"latin1.bin",
         "Gr\xfc\xdf"
         "e\r\n",
         1},
        {"overlong.bin", "\xc0\xaf", 1},
    };
    for (const Case& c : cases) {
        korvo_test::write_file(dir + "/" + c.name, c.bytes);
        EXPECT_EQ(is_binary_file(dir + "/" + c.name), c.binary) << c.name;
    }
    // A missing file gives the same answer as a text file, so a caller cannot use this result to
    // learn whether the file exists.
    EXPECT_EQ(is_binary_file(dir + "/missing.bin"), 0);
}

// Both kinds of separator are honoured on every platform, even mixed in one path, and a name
// without any comes back unchanged.
TEST(FileNamePart, LastBackslashThenSlash) {
    EXPECT_EQ(file_name_part("C:\\docs\\a.txt"), "a.txt");
    EXPECT_EQ(file_name_part("/tmp/x/b.zip"), "b.zip");
    EXPECT_EQ(file_name_part("C:\\a/b\\c.txt"), "c.txt");
    EXPECT_EQ(file_name_part("plain"), "plain");
}

}  // namespace
