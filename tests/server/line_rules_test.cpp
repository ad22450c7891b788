// Line assembly, message text rules, reply shaping and the relay network list of korvod.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "common/peer_address.h"
#include "platform/winsock.h"
#include "server/line_assembly.h"
#include "server/message_text.h"
#include "server/relay.h"
#include "server/reply.h"

namespace korvo::server {
namespace {

// Feeds the packets to a session as a receiver would and collects every line that comes out. A
// tail without a line end stays in the session and is not returned.
std::vector<std::pair<std::string, LineEnd>> split(const std::vector<std::string>& packets,
                                                   Phase phase = Phase::idle) {
    SmtpSession s;
    s.phase = phase;
    std::vector<std::pair<std::string, LineEnd>> lines;
    for (const std::string& p : packets) {
        std::string_view rest = p;
        while (!rest.empty()) {
            // A packet may be larger than the room left, so it goes in by parts. The loop ends
            // only if there is room again once the finished lines are taken out; with a room of 0
            // it would go round for ever.
            auto n = std::min<std::size_t>(rest.size(), receive_room(s));
            add_received(s, rest.substr(0, n));
            rest.remove_prefix(n);
            // One part can finish several lines, so all of them are taken before more is added.
            // The text of an overlong line is replaced by a marker, which keeps the expected
            // values short.
            while (auto line = take_line(s))
                lines.emplace_back(line->too_long ? "<too long>" : line->text, line->end);
        }
    }
    return lines;
}

TEST(LineAssembly, EndsAndPieces) {
    using L = std::vector<std::pair<std::string, LineEnd>>;
    EXPECT_EQ(split({"NOOP\n"}), (L{{"NOOP", LineEnd::lf}}));
    EXPECT_EQ(split({"NOOP\r\n"}), (L{{"NOOP", LineEnd::crlf}}));
    // Only the CR directly before the LF belongs to the line end; the one before it stays in the
    // text.
    EXPECT_EQ(split({"NOOP\r\r\n"}), (L{{"NOOP\r", LineEnd::crlf}}));
    // CR and LF arriving in different packets still make one CR LF.
    EXPECT_EQ(split({"NO", "OP\r", "\n"}), (L{{"NOOP", LineEnd::crlf}}));
    EXPECT_EQ(split({"A\r\nB\nC\r\n"}),
              (L{{"A", LineEnd::crlf}, {"B", LineEnd::lf}, {"C", LineEnd::crlf}}));
    EXPECT_EQ(split({"a\rb\r\n"}), (L{{"a\rb", LineEnd::crlf}}));
    // The length is given because a plain literal would end at the NUL.
    EXPECT_EQ(split({std::string("a\0b\r\n", 5)}), (L{{std::string("a\0b", 3), LineEnd::crlf}}));
    EXPECT_EQ(split({"partial"}), L{});
}

TEST(LineAssembly, LongLines) {
    using L = std::vector<std::pair<std::string, LineEnd>>;
    // 998 characters with CR LF make 1000 bytes, the most that comes out whole. With 999 the CR
    // would be byte 1000 and its LF would be cut off, so the piece ends before the CR and the line
    // end follows as an empty piece. 1500 characters have no CR at the cut and split at 1000.
    const std::string x998(998, 'x'), x999(999, 'x');
    struct Case {
        const char* name;
        Phase phase;
        std::vector<std::string> packets;
        L lines;
    } cases[] = {
        // A command line too long is reported once; the rest of it, to its LF, is dropped.
        {"command 600",
         Phase::idle,
         {std::string(600, 'x') + "\r\nNOOP\r\n"},
         L{{"<too long>", LineEnd::none}, {"NOOP", LineEnd::crlf}}},
        {"command in packets",
         Phase::idle,
         {std::string(505, 'x'), std::string(3000, 'y'), "RCPT\r\nNOOP\n"},
         L{{"<too long>", LineEnd::none}, {"NOOP", LineEnd::lf}}},
        {"command 504",
         Phase::idle,
         {std::string(504, 'x') + "\n"},
         L{{std::string(504, 'x'), LineEnd::lf}}},
        // Text lines of 998 characters and CR LF pass whole; longer ones come in pieces that
        // are never cut between CR and LF.
        {"text 998", Phase::text, {x998 + "\r\n"}, L{{x998, LineEnd::crlf}}},
        {"text 999", Phase::text, {x999 + "\r\n"}, L{{x999, LineEnd::none}, {"", LineEnd::crlf}}},
        {"text 1500",
         Phase::text,
         {std::string(1500, 'z') + "\r\n"},
         L{{std::string(1000, 'z'), LineEnd::none}, {std::string(500, 'z'), LineEnd::crlf}}},
    };
    // In "command in packets" the RCPT is the tail of the overlong line, so it is dropped with it
    // and only NOOP comes out as a command.
    for (const Case& c : cases)
        EXPECT_EQ(split(c.packets, c.phase), c.lines) << c.name;
}

TEST(MessageText, Rules) {
    struct Case {
        std::string raw;
        // How this line ended and how the one before it did; none means that the line goes on in
        // another piece. Only a lone "." between two CR LF ends the text. After or before a bare
        // LF it is an ordinary line whose leading dot is removed, and after none it is the middle
        // of a line and keeps its dot.
        LineEnd end, previous;
        bool end_of_text;
        // The leading dot goes first and the From rule is applied to what is left, so ".From me"
        // is stored as ">From me". The rule wants "From" with its capital and a space after it.
        std::string stored;
        // Tells an empty line, which is still written, from an empty last piece, which adds
        // nothing; stored is "" for both.
        bool nothing = false;  // nothing at all is written
    } cases[] = {
        {".", LineEnd::crlf, LineEnd::crlf, true, ""},
        {".", LineEnd::lf, LineEnd::crlf, false, ""},
        {".", LineEnd::crlf, LineEnd::lf, false, ""},
        {".", LineEnd::crlf, LineEnd::none, false, "."},
        {".\r", LineEnd::crlf, LineEnd::crlf, false, "\r"},
        {"..", LineEnd::crlf, LineEnd::crlf, false, "."},
        {"From me", LineEnd::crlf, LineEnd::crlf, false, ">From me"},
        {".From me", LineEnd::crlf, LineEnd::crlf, false, ">From me"},
        {"from me", LineEnd::crlf, LineEnd::crlf, false, "from me"},
        {"From", LineEnd::crlf, LineEnd::crlf, false, "From"},
        // A CR that ends no line and a NUL are bytes of the text like any other.
        {"text\rkept", LineEnd::crlf, LineEnd::crlf, false, "text\rkept"},
        {std::string("ab\0cd", 5), LineEnd::crlf, LineEnd::crlf, false, std::string("ab\0cd", 5)},
        {"", LineEnd::crlf, LineEnd::none, false, "", true},  // the end of a line in pieces
        {"\rx", LineEnd::crlf, LineEnd::none, false, "\rx"},  // a piece after a lone CR
        {"", LineEnd::crlf, LineEnd::crlf, false, ""},        // an empty line is written
    };
    for (const Case& c : cases) {
        TextLine t = message_text_line(c.raw, c.end, c.previous);
        EXPECT_EQ(t.end_of_text, c.end_of_text) << c.raw;
        EXPECT_EQ(t.stored, c.stored) << c.raw;
        EXPECT_EQ(t.nothing, c.nothing) << c.raw;
    }
}

// format_reply takes a va_list, so this wrapper turns plain arguments into one. The result is kept
// in a string because va_end has to run before the return.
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
    // The cut is made at exactly the limit, and the code and the start of the text survive it.
    EXPECT_EQ(line.size(), static_cast<std::size_t>(kReplyLineLimit));
    EXPECT_EQ(line.substr(0, 16), "250 ok, its for ");
    // CR and LF from an argument become spaces; otherwise one reply would reach the client as two
    // lines.
    EXPECT_EQ(reply_of(550, "unknown user %s", "<a\rb\nc>"), "550 unknown user <a b c>");
}

TEST(RelayNets, ParseAndMatch) {
    std::vector<std::string> bad;
    // A bad entry is reported, trimmed and in order, and does not stop the rest from being read.
    // Prefixes may go up to 32 for IPv4 and 128 for IPv6, so /33 and /129 are refused. The empty
    // entry between two commas is skipped without a report.
    auto nets = parse_relay_nets(
        " 192.168.1.0/24, 10.1.2.3 ,bogus, 10.0.0.0/33,,8.8.0.0/16, 2001:db8:a::/48, "
        "2001:db8:1::5, fd00::/129, 2001:db8::/x, ::ffff:zz/64, 0.0.0.0/0:",
        &bad);
    EXPECT_EQ(bad, (std::vector<std::string>{"bogus", "10.0.0.0/33", "fd00::/129", "2001:db8::/x",
                                             "::ffff:zz/64", "0.0.0.0/0:"}));
    ASSERT_EQ(nets.size(), 5u);
    struct Case {
        const char* peer;
        bool allowed;
    } cases[] = {
        {"192.168.1.77", true},
        {"192.168.2.1", false},
        {"10.1.2.3", true},
        {"10.1.2.4", false},
        {"8.8.200.1", true},
        {"127.0.0.2", true},
        {"172.16.0.1", false},
        {"::1", true},  // this machine's own IPv6 client
        {"2001:db8:a:ffff::9", true},
        {"2001:db8:b::9", false},  // the next /48
        {"2001:db8:1::5", true},   // one host
        {"2001:db8:1::6", false},
        {"::ffff:192.168.1.77", false},  // IPv4 networks never hold an IPv6 peer
        {"::2", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(peer_may_relay(*parse_peer_address(c.peer), nets), c.allowed) << c.peer;
    }
    // An empty list lets no peer from outside relay; it does not mean that everyone may.
    EXPECT_FALSE(peer_may_relay(*parse_peer_address("192.168.1.1"), {}));
    EXPECT_FALSE(peer_may_relay(*parse_peer_address("2001:db8:a::1"), {}));
    // The list of bad entries is optional, and null is passed when nobody wants it.
    EXPECT_TRUE(peer_may_relay(*parse_peer_address("::1"), parse_relay_nets("::1", nullptr)));
    // ::/0 holds every IPv6 peer and no IPv4 one.
    const auto every6 = parse_relay_nets("::/0", nullptr);
    // With a prefix of 0 no address bits are compared, so the address family alone decides.
    EXPECT_TRUE(peer_may_relay(*parse_peer_address("2a00::1"), every6));
    EXPECT_FALSE(peer_may_relay(*parse_peer_address("192.0.2.1"), every6));
}

}  // namespace
}  // namespace korvo::server
