// The DATA text of a stored body: line ends, dot-stuffing and long lines, whatever the blocks.
#include "delivery/data_text.h"

#include <gtest/gtest.h>

#include <string>

namespace korvo {
namespace {

std::string wire(std::string_view stored, std::size_t block, bool stuffed = true) {
    DataText text(stuffed);
    for (std::size_t at = 0; at < stored.size(); at += block)
        text.add(stored.substr(at, block));
    text.finish();
    return text.text();
}

TEST(DataTextTest, EveryLineEndGoesOutAsCrLfInAnyBlocks) {
    const std::string long_line(1000, 'x');
    const struct {
        std::string stored;
        std::string sent;
    } cases[] = {
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"a\nb", "a\r\nb\r\n"},                    // LF alone; the last line gets its end
        {"one\rtwo\r\n", "one\r\ntwo\r\n"},        // a CR inside a line ends it
        {"Subject: x\r\r\nTo: y\r\n\r\nbody\r\n",  // a CR at a line's end is not a line
         "Subject: x\r\nTo: y\r\n\r\nbody\r\n"},
        {"a\r\r\rb\r\n", "a\r\n\r\n\r\nb\r\n"},  // lone CRs each end a line
        {"a\r", "a\r\n"},
        {".\r\n..\r\n.x\r\n", "..\r\n...\r\n..x\r\n"},
        {std::string("A NUL:\0:after\r\n", 15), std::string("A NUL:\0:after\r\n", 15)},
        {long_line + "\r\n", std::string(998, 'x') + "\r\nxx\r\n"},
    };
    for (const auto& c : cases) {
        for (std::size_t block : {std::size_t{1}, std::size_t{2}, std::size_t{3}, c.stored.size()})
            EXPECT_EQ(wire(c.stored, block), c.sent) << "block " << block << ": " << c.stored;
    }
    EXPECT_EQ(wire(".x\r\n", 4, false), ".x\r\n");  // unstuffed: the text a signature covers
}

}  // namespace
}  // namespace korvo
