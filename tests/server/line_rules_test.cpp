// Line assembly, message text rules, reply shaping and the relay network list of korvod.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "platform/winsock.h"
#include "server/line_assembly.h"
#include "server/message_text.h"
#include "server/relay.h"
#include "server/reply.h"

namespace korvo::server {
namespace {

std::vector<std::pair<std::string, LineEnd>> split(const std::vector<std::string>& packets) {
    SmtpSession s;
    std::vector<std::pair<std::string, LineEnd>> lines;
    for (const std::string& p : packets) {
        std::string_view rest = p;
        while (!rest.empty()) {
            auto n = std::min<std::size_t>(rest.size(), receive_room(s));
            add_received(s, rest.substr(0, n));
            rest.remove_prefix(n);
            while (auto line = take_line(s))
                lines.emplace_back(line->text, line->end);
        }
    }
    return lines;
}

TEST(LineAssembly, EndsAndPieces) {
    using L = std::vector<std::pair<std::string, LineEnd>>;
    EXPECT_EQ(split({"NOOP\n"}), (L{{"NOOP", LineEnd::lf}}));
    EXPECT_EQ(split({"NOOP\r\n"}), (L{{"NOOP", LineEnd::crlf}}));
    EXPECT_EQ(split({"NOOP\r\r\n"}), (L{{"NOOP\r", LineEnd::crlf}}));
    EXPECT_EQ(split({"NO", "OP\r", "\n"}), (L{{"NOOP", LineEnd::crlf}}));
    EXPECT_EQ(split({"A\r\nB\nC\r\n"}),
              (L{{"A", LineEnd::crlf}, {"B", LineEnd::lf}, {"C", LineEnd::crlf}}));
    EXPECT_EQ(split({"a\rb\r\n"}), (L{{"a\rb", LineEnd::crlf}}));
    EXPECT_EQ(split({std::string("a\0b\r\n", 5)}), (L{{std::string("a\0b", 3), LineEnd::crlf}}));
    EXPECT_EQ(split({"partial"}), L{});
}

TEST(LineAssembly, LongLineComesInPieces) {
    auto lines = split({std::string(600, 'x') + "\r\n"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_GE(lines[0].first.size(), 505u);
    EXPECT_LE(lines[0].first.size(), 510u);
    EXPECT_EQ(lines[0].second, LineEnd::none);
    EXPECT_EQ(lines[0].first.size() + lines[1].first.size(), 600u);
    EXPECT_EQ(lines[1].second, LineEnd::crlf);
}

TEST(MessageText, Rules) {
    struct Case {
        std::string raw;
        LineEnd end, previous;
        bool end_of_text;
        std::string stored;
    } cases[] = {
        {".", LineEnd::crlf, LineEnd::crlf, true, ""},
        {".", LineEnd::lf, LineEnd::crlf, false, ""},
        {".", LineEnd::crlf, LineEnd::lf, false, ""},
        {".", LineEnd::crlf, LineEnd::none, false, "."},
        {".\r", LineEnd::crlf, LineEnd::crlf, false, ""},
        {"..", LineEnd::crlf, LineEnd::crlf, false, "."},
        {"From me", LineEnd::crlf, LineEnd::crlf, false, ">From me"},
        {".From me", LineEnd::crlf, LineEnd::crlf, false, ">From me"},
        {"from me", LineEnd::crlf, LineEnd::crlf, false, "from me"},
        {"From", LineEnd::crlf, LineEnd::crlf, false, "From"},
        {"text\rcut", LineEnd::crlf, LineEnd::crlf, false, "text"},
        {std::string("ab\0cd", 5), LineEnd::crlf, LineEnd::crlf, false, "ab"},
    };
    for (const Case& c : cases) {
        TextLine t = message_text_line(c.raw, c.end, c.previous);
        EXPECT_EQ(t.end_of_text, c.end_of_text) << c.raw;
        EXPECT_EQ(t.stored, c.stored) << c.raw;
    }
}

std::string reply_of(unsigned code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = format_reply(code, format, args);
    va_end(args);
    return line;
}

TEST(Reply, LongTextIsCutToOneLine) {
    EXPECT_EQ(reply_of(250, "great, its from %s", "<a@b>"), "250 great, its from <a@b>");
    std::string long_text(600, 'a');
    std::string line = reply_of(250, "ok, its for %s", long_text.c_str());
    EXPECT_EQ(line.size(), static_cast<std::size_t>(kReplyLineLimit));
    EXPECT_EQ(line.substr(0, 16), "250 ok, its for ");
    EXPECT_EQ(reply_of(550, "unknown user %s", "<a\rb\nc>"), "550 unknown user <a b c>");
}

TEST(RelayNets, ParseAndMatch) {
    std::vector<std::string> bad;
    auto nets = parse_relay_nets(" 192.168.1.0/24, 10.1.2.3 ,bogus, 10.0.0.0/33,,8.8.0.0/16", &bad);
    EXPECT_EQ(bad, (std::vector<std::string>{"bogus", "10.0.0.0/33"}));
    ASSERT_EQ(nets.size(), 3u);
    struct Case {
        const char* peer;
        bool allowed;
    } cases[] = {
        {"192.168.1.77", true}, {"192.168.2.1", false}, {"10.1.2.3", true},    {"10.1.2.4", false},
        {"8.8.200.1", true},    {"127.0.0.2", true},    {"172.16.0.1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(peer_may_relay(ws::inet_addr(c.peer), nets), c.allowed) << c.peer;
    }
    EXPECT_FALSE(peer_may_relay(ws::inet_addr("192.168.1.1"), {}));
}

}  // namespace
}  // namespace korvo::server
