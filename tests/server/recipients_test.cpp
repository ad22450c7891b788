// Recipient acceptance of korvod against a small mail tree: users with suffixes, aliases,
// list files, hosts, address literals, relaying forms, ACCEPTANY, REMOTELISTS and RELAYNETS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/host.h"
#include "common/net.h"
#include "common/peer_address.h"
#include "platform/winsock.h"
#include "server/recipients.h"
#include "server/relay.h"
#include "server/state.h"
#include "tests/support/support.h"

namespace korvo::server {
namespace {

using Lines = std::vector<std::string>;

// Gives each test a fresh mail tree and resets the process-wide values that decide_recipient()
// reads: this host's name and addresses, the settings and the relay networks. Tests may therefore
// change them freely; another global the decision depends on needs setting in SetUp() too.
class Recipients : public ::testing::Test {
  protected:
    void SetUp() override {
        tree.alias("postmaster", "alice");
        tree.alias("loop", "loop");
        // Each line gives one R line, in order: "Bob Example <bob>" becomes R<bob> and the empty
        // line R<>, as the row for <staff> expects.
        list_path = tree.list("staff", {"alice", "Bob Example <bob>", "", "<carol@remote.test>"});
        tree.alias("gone", tree.cfg_dir() + "/missing.lst");
        // self6.test has an address from local_addresses6 and counts as this host, other6.test has
        // one outside it and is remote, and nowhere.test is absent so that it stays unknown.
        tree.hosts({"127.0.0.1 korvo.test", "10.9.9.9 remote.test", "2001:db8:1::5 self6.test",
                    "2001:db8::9 other6.test"});
        tree.load("SMD");
        ASSERT_EQ(net_startup(), 0);
        local_host_name = "korvo.test";
        local_addresses = {ws::inet_addr("127.0.0.1")};
        local_addresses6 = {*ws::inet_pton6("2001:db8:1::5")};
        server_settings = ServerSettings{};
        relay_nets = parse_relay_nets("192.168.7.0/24", nullptr);
    }
    void TearDown() override {
        relay_nets.clear();
        local_addresses6.clear();
        net_cleanup();
    }
    // No answers are passed on, so names are resolved during the call. The default peer is
    // loopback and may relay; a test of refused relaying must name another. The peer text has to
    // parse, since the result is dereferenced at once.
    RecipientDecision decide(const std::string& arg, bool write = true,
                             const char* peer = "127.0.0.1") {
        return decide_recipient(arg, write, *parse_peer_address(peer));
    }

    korvo_test::MailTree tree{{"alice", "bob"}};
    std::string list_path;
};

TEST_F(Recipients, Table) {
    struct Case {
        const char* arg;
        const char* peer;
        unsigned code;
        // Fills the %s of the reply text: the argument as given, a % form as rewritten, or only
        // the host when it is unknown or a malformed literal.
        const char* reply_argument;
        // A local recipient loses its host but keeps case and suffix; a remote one keeps its host
        // and the text after the address.
        Lines lines;
    } cases[] = {
        {"<alice>", "127.0.0.1", 250, "<alice>", {"R<alice>"}},
        {"<ALICE-work>", "127.0.0.1", 250, "<ALICE-work>", {"R<ALICE-work>"}},
        {"<alice@korvo.test>", "127.0.0.1", 250, "<alice@korvo.test>", {"R<alice>"}},
        {"<bob@[127.0.0.1]>", "127.0.0.1", 250, "<bob@[127.0.0.1]>", {"R<bob>"}},
        {"<nobody>", "127.0.0.1", 550, "<nobody>", {}},
        {"<postmaster>", "127.0.0.1", 250, "<postmaster>", {"R<alice>"}},
        {"<staff>",
         "127.0.0.1",
         250,
         "<staff>",
         {"R<alice>", "R<bob>", "R<>", "R<carol@remote.test>"}},
        {"<gone>", "127.0.0.1", 550, "<gone>", {}},  // a list with nobody to deliver to
        {"<x@[1.2.3.999]>", "127.0.0.1", 550, "1.2.3.999", {}},
        {"<x@nowhere.test>", "127.0.0.1", 550, "nowhere.test", {}},
        {"<carol@remote.test> ORCPT=x",
         "127.0.0.1",
         250,
         "<carol@remote.test> ORCPT=x",
         {"R<carol@remote.test> ORCPT=x"}},
        {"<carol@remote.test>",
         "192.168.7.9",
         250,
         "<carol@remote.test>",
         {"R<carol@remote.test>"}},
        {"<carol@remote.test>", "192.168.8.9", 550, "<carol@remote.test>", {}},
        {"<alice>", "192.168.8.9", 250, "<alice>", {"R<alice>"}},
        {"<carol%remote.test@korvo.test>",
         "127.0.0.1",
         250,
         "<carol@remote.test>",
         {"R<carol@remote.test>"}},
        {"<carol%remote.test@korvo.test>", "192.168.8.9", 550, "<carol@remote.test>", {}},
        {"<bob%korvo.test@korvo.test>", "127.0.0.1", 250, "<bob@korvo.test>", {"R<bob>"}},
        {"<a%b%c@korvo.test>", "127.0.0.1", 550, "c", {}},
        // Mailbox names that could name no mailbox file are unknown users.
        {"<bob-notes.txt>", "127.0.0.1", 250, "<bob-notes.txt>", {"R<bob-notes.txt>"}},
        {"<bob-..>", "127.0.0.1", 550, "<bob-..>", {}},
        {"<bob-.>", "127.0.0.1", 550, "<bob-.>", {}},
        {"<bob-../../x>", "127.0.0.1", 550, "<bob-../../x>", {}},
        {"<bob->", "127.0.0.1", 550, "<bob->", {}},
        {"<bob-.hidden@korvo.test>", "127.0.0.1", 550, "<bob-.hidden@korvo.test>", {}},
        {"<bob-a/b>", "127.0.0.1", 550, "<bob-a/b>", {}},
        {"<bob-a\\b>", "127.0.0.1", 550, "<bob-a\\b>", {}},
        {"<bob-c:x>", "127.0.0.1", 550, "<bob-c:x>", {}},
        {"<bob-a\rb>", "127.0.0.1", 550, "<bob-a\rb>", {}},
        {"<bob-a\tb>", "127.0.0.1", 550, "<bob-a\tb>", {}},
        // Only 127.0.0.1 of the loopback network is this host as a recipient's host; any
        // loopback peer may relay.
        {"<carol@[127.0.0.2]>", "127.0.0.1", 250, "<carol@[127.0.0.2]>", {"R<carol@[127.0.0.2]>"}},
        {"<alice@[127.0.0.2]>", "192.168.8.9", 550, "<alice@[127.0.0.2]>", {}},
        {"<carol@remote.test>", "127.0.0.5", 250, "<carol@remote.test>", {"R<carol@remote.test>"}},
        // IPv6 literals and names: ::1 and the machine's own IPv6 addresses are this host, any
        // other address another one (relaying rules apply, and a peer on an own address
        // relays); a literal that is no IPv6 address is refused as an unknown IP.
        {"<bob@[IPv6:::1]>", "192.168.8.9", 250, "<bob@[IPv6:::1]>", {"R<bob>"}},
        {"<bob@[ipv6:2001:DB8:1::5]>",
         "192.168.8.9",
         250,
         "<bob@[ipv6:2001:DB8:1::5]>",
         {"R<bob>"}},
        {"<nobody@[IPv6:::1]>", "::1", 550, "<nobody@[IPv6:::1]>", {}},
        {"<bob@self6.test>", "192.168.8.9", 250, "<bob@self6.test>", {"R<bob>"}},
        {"<c@[IPv6:2001:db8::9]>",
         "::1",
         250,
         "<c@[IPv6:2001:db8::9]>",
         {"R<c@[IPv6:2001:db8::9]>"}},
        {"<c@[IPv6:2001:db8::9]>",
         "2001:db8:1::5",
         250,
         "<c@[IPv6:2001:db8::9]>",
         {"R<c@[IPv6:2001:db8::9]>"}},
        {"<c@[IPv6:2001:db8::9]>", "2001:db8:1::6", 550, "<c@[IPv6:2001:db8::9]>", {}},
        {"<c@[IPv6:2001:db8::9]>", "192.168.8.9", 550, "<c@[IPv6:2001:db8::9]>", {}},
        {"<c@other6.test>", "::1", 250, "<c@other6.test>", {"R<c@other6.test>"}},
        {"<c@other6.test>", "192.168.8.9", 550, "<c@other6.test>", {}},
        {"<c%other6.test@[IPv6:::1]>", "192.168.8.9", 550, "<c@other6.test>", {}},
        {"<x@[IPv6:2001:db8::zz]>", "::1", 550, "IPv6:2001:db8::zz", {}},
        {"<x@[IPv6:10.1.2.3]>", "::1", 550, "IPv6:10.1.2.3", {}},
        {"<x@[IPv6:]>", "::1", 550, "IPv6:", {}},
        {"<x@[2001:db8::9]>", "::1", 550, "2001:db8::9", {}},  // the tag is required
        {"<bob@[IPv6:::ffff:127.0.0.1]>",
         "192.168.8.9",
         250,
         "<bob@[IPv6:::ffff:127.0.0.1]>",
         {"R<bob>"}},
        {"<c@[IPv6:::ffff:10.9.9.9]>", "192.168.8.9", 550, "<c@[IPv6:::ffff:10.9.9.9]>", {}},
    };
    for (const Case& c : cases) {
        RecipientDecision d = decide(c.arg, true, c.peer);
        EXPECT_EQ(d.reply.code, c.code) << c.arg << " from " << c.peer;
        EXPECT_EQ(d.accepted, c.code == 250) << c.arg;
        EXPECT_EQ(d.reply_argument, c.reply_argument) << c.arg;
        EXPECT_EQ(d.r_lines, c.lines) << c.arg;
    }
}

// A peer that may not relay gets nothing accepted that names another host, whatever the
// form: "%" hacks, several "@", source routes, quoted local parts, address literals, "-"
// suffixes of a local user (bob), trailing dots and upper case; with ACCEPTANY off and on.
TEST_F(Recipients, NoRelayFromAPeerThatMayNotRelayWhateverTheForm) {
    // bob-x matters because bob takes suffixes: were the rest read as part of one,
    // bob-x%remote.test would pass as a local mailbox. Naming the other host anywhere is enough
    // for a refusal, even when the last host is korvo.test.
    const char* forms[] = {
        "<carol@remote.test>",
        "<carol@REMOTE.TEST>",
        "<carol@remote.test.>",
        "<carol@[10.9.9.9]>",
        "<carol%remote.test@korvo.test>",
        "<bob-x%remote.test@korvo.test>",
        "<BOB-X%REMOTE.TEST@KORVO.TEST>",
        "<bob-x@remote.test@korvo.test>",
        "<bob-x@remote.test@korvo.test.>",
        "<bob-x%remote.test@[127.0.0.1]>",
        "<bob-x@remote.test@[127.0.0.1]>",
        "<bob-x@[10.9.9.9]@korvo.test>",
        "<bob-x%carol%remote.test@korvo.test>",
        "<bob-x@remote.test@remote.test@korvo.test>",
        "<bob-x@remote.test%korvo.test@korvo.test>",
        "<\"bob-x@remote.test\"@korvo.test>",
        "<\"carol%remote.test\"@korvo.test>",
        "<@korvo.test:carol@remote.test>",
        "<@remote.test:bob-x@korvo.test>",
        "<@korvo.test,@remote.test:bob-x@korvo.test>",
        "<bob-x%remote.test%korvo.test@korvo.test>",
    };
    // ACCEPTANY makes unresolved hosts acceptable but must not widen who may relay, and a refusal
    // must not depend on whether R lines are wanted, so each form is tried in all four
    // combinations.
    for (bool accept_any : {false, true}) {
        server_settings.accept_any = accept_any;
        for (const char* form : forms) {
            for (bool write : {true, false}) {
                RecipientDecision d = decide(form, write, "192.168.8.9");
                EXPECT_FALSE(d.accepted) << form << " ACCEPTANY=" << accept_any;
                EXPECT_EQ(d.reply.code, 550u) << form;
                // The text after << is built only when the check fails, which means r_lines has an
                // entry, so front() is not called on an empty vector.
                EXPECT_TRUE(d.r_lines.empty()) << form << ": " << d.r_lines.front();
            }
        }
    }
    // What names this host alone stays local for that peer.
    server_settings.accept_any = false;
    EXPECT_EQ(decide("<bob-x%korvo.test@korvo.test>", true, "192.168.8.9").r_lines,
              Lines{"R<bob-x>"});
    EXPECT_EQ(decide("<bob-x@korvo.test@[127.0.0.1]>", true, "192.168.8.9").r_lines,
              Lines{"R<bob-x>"});
}

// An IPv6 address is this host's only while it is among the machine's own.
TEST_F(Recipients, Ipv6LiteralOfAnAddressNoLongerOursIsRemote) {
    EXPECT_EQ(decide("<bob@[IPv6:2001:db8:1::5]>", true, "192.168.8.9").r_lines, Lines{"R<bob>"});
    // The decision reads the list when called, so emptying it makes the same recipient remote. The
    // peer has to be one that may not relay: any other would get 250 both times and show no
    // difference.
    local_addresses6.clear();
    EXPECT_EQ(decide("<bob@[IPv6:2001:db8:1::5]>", true, "192.168.8.9").reply.code, 550u);
}

// With write off an accepted recipient yields no R lines. The argument may carry the verb, and
// only the verb is removed: "VRFY alice" leaves " alice", space included, for the reply.
TEST_F(Recipients, VrfyWritesNothingAndTakesBareNames) {
    RecipientDecision d = decide("VRFY alice", false);
    EXPECT_TRUE(d.accepted);
    EXPECT_EQ(d.reply_argument, " alice");
    EXPECT_TRUE(d.r_lines.empty());
    // The setting bars expanding a list for delivery, not asking about it: <staff> passes with
    // write off and is refused with write on, even for a loopback peer.
    server_settings.remote_lists = false;
    EXPECT_TRUE(decide("<staff>", false).accepted);
    RecipientDecision list = decide("<staff>", true);
    EXPECT_FALSE(list.accepted);
    EXPECT_STREQ(list.reply.text, "remote list access denied %s");
    EXPECT_EQ(list.reply_argument, "staff");
}

// With the setting off this address gets 550 as an unknown host. With it on the host counts as
// remote, so the relay rules still apply and the outside peer is refused.
TEST_F(Recipients, AcceptAnyTakesUnresolvedHostsAsRemote) {
    server_settings.accept_any = true;
    RecipientDecision d = decide("<x@nowhere.test>");
    EXPECT_TRUE(d.accepted);
    EXPECT_EQ(d.r_lines, Lines{"R<x@nowhere.test>"});
    EXPECT_FALSE(decide("<x@nowhere.test>", true, "192.168.8.9").accepted);
}

// The file is removed after SetUp() has loaded the tree, so the refusal shows that the decision
// goes back to USERS.SYS. postmaster still passes: its alias is accepted although the target,
// alice, is no longer a known user.
TEST_F(Recipients, MissingUsersFileRefusesLocalNames) {
    ASSERT_EQ(std::remove((tree.cfg_dir() + "/USERS.SYS").c_str()), 0);
    EXPECT_FALSE(decide("<alice>").accepted);
    EXPECT_TRUE(decide("<postmaster>").accepted);
}

// Given answers, the decision never looks anything up itself: it names the first host it
// has no answer for, and decides once every answer it needs is there.
TEST_F(Recipients, DecisionNamesTheLookupItStillNeeds) {
    const ws::HostEnt remote{"remote.test", {ws::inet_addr("10.9.9.9")}};
    const ws::HostEnt self{"korvo.test", {ws::inet_addr("127.0.0.1")}};
    struct Case {
        const char* arg;
        bool own_addresses_known;
        // A missing key has not been asked yet, nullopt was asked and not found, and
        // HostAnswer{nullopt, true} failed for now. An exchanger counts as found even without
        // addresses.
        HostAnswers answers;
        const char* lookup;
        unsigned code;
    } cases[] = {
        {"<x@remote.test>", true, {}, "remote.test", 0},
        {"<x@remote.test>", true, {{"remote.test", remote}}, "", 250},
        // No address: the domain's mail exchangers decide.
        {"<x@remote.test>", true, {{"remote.test", std::nullopt}}, "[mx]remote.test", 0},
        {"<x@remote.test>",
         true,
         {{"remote.test", std::nullopt}, {"[mx]remote.test", std::nullopt}},
         "",
         550},
        {"<x@remote.test>",
         true,
         {{"remote.test", std::nullopt}, {"[mx]remote.test", ws::HostEnt{"mx.remote.test", {}}}},
         "",
         250},
        // A name service that failed for now says nothing against the host: try later.
        {"<x@remote.test>",
         true,
         {{"remote.test", HostAnswer{std::nullopt, true}}, {"[mx]remote.test", std::nullopt}},
         "",
         451},
        {"<x@remote.test>",
         true,
         {{"remote.test", std::nullopt}, {"[mx]remote.test", HostAnswer{std::nullopt, true}}},
         "",
         451},
        {"<x@remote.test>", false, {{"remote.test", remote}}, "korvo.test", 0},
        {"<x@remote.test>", false, {{"remote.test", remote}, {"korvo.test", self}}, "", 250},
        {"<x%remote.test@korvo.test>", true, {{"korvo.test", self}}, "remote.test", 0},
        {"<x%remote.test@korvo.test>",
         true,
         {{"korvo.test", self}, {"remote.test", remote}},
         "",
         250},
        {"<alice>", true, {}, "", 250},
        {"<x@[10.1.2.3]>", true, {}, "", 250},
    };
    for (const Case& c : cases) {
        local_addresses = c.own_addresses_known
                              ? std::vector<std::uint32_t>{ws::inet_addr("127.0.0.1")}
                              : std::vector<std::uint32_t>{};
        RecipientDecision d =
            decide_recipient(c.arg, true, *parse_peer_address("127.0.0.1"), &c.answers);
        EXPECT_EQ(d.lookup, c.lookup) << c.arg;
        EXPECT_EQ(d.reply.code, c.code) << c.arg;
    }
}

}  // namespace
}  // namespace korvo::server
