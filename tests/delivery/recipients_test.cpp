// The R-line parser and the sorted recipient list: the address forms (brackets, trailing
// parameters, two "@", source routes, bare names with and without MAILADDR, DEFHOST,
// aliases and alias loops), the order by host then user without case, and duplicates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/config.h"
#include "common/host.h"
#include "common/net.h"
#include "delivery/recipients.h"
#include "platform/event.h"
#include "tests/support/support.h"

namespace {

using korvo::recipient_list;
using korvo_test::MailTree;

// Turns the text of R lines into records of a doubly linked list and checks the addresses, their
// order and the links. add_recipient resolves source routes, aliases, local users and the default
// host, then puts the record in its sorted place unless it is already there. Tests prepare aliases
// and settings in the mail tree, add texts, and compare records(), which flattens the list and
// checks the links and statuses on the way. SetUp writes the hosts and loads the tree before it
// starts the network, and TearDown shuts the network down again.
class RecipientsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::reset_event_layer();
        // The source-route cases need both names: korvo.test is this machine, and remote.test is
        // another hop.
        tree.hosts({"127.0.0.1 korvo.test", "127.0.0.2 remote.test"});
        tree.load("NSD");
        ASSERT_EQ(korvo::net_startup(), 0);
        korvo::local_host_name = "korvo.test";
    }
    void TearDown() override {
        korvo::net_cleanup();
        plat::reset_event_layer();
    }
    // "user@host" of every record in list order, checking the links both ways.
    static std::vector<std::string> records(const recipient_list& list) {
        std::vector<std::string> out;
        // The first record must have no predecessor. In an empty list the loop does not run, and
        // the tail's own back link must then be null.
        const korvo::recipient_record* prev = nullptr;
        for (auto* r = list.first; r != list.tail; r = r->next) {
            EXPECT_EQ(r->prev, prev);
            // Suits lists that have just been built; a record with a delivery result would fail
            // here.
            EXPECT_EQ(r->status, korvo::status_new);
            out.push_back(r->user + "@" + r->host);
            prev = r;
        }
        EXPECT_EQ(list.tail->prev, prev);
        EXPECT_EQ(list.tail->next, nullptr);
        EXPECT_TRUE(list.tail->user.empty());
        return out;
    }
    MailTree tree{{"alice", "bob"}};
};

TEST_F(RecipientsTest, AddressForms) {
    tree.ini("carol", "MAILADDR", nullptr);  // carol: no user of this machine
    // Used for a bare name that is not a local user, here carol; alice keeps LOCALHOST although
    // this is set.
    tree.ini("_SMTP", "DEFHOST", "relay.test");
    struct Case {
        const char* text;
        const char* want;  // "" for no recipient
    };
    const Case cases[] = {
        {"<joe@far.test>", "joe@far.test"},
        {"<joe@far.test> NOTIFY=NEVER", "joe@far.test"},
        {"Joe <joe@far.test>", "joe@far.test"},
        {"joe@far.test", "joe@far.test"},
        {"<a@b@far.test>", "a@b@far.test"},        // splits at the last "@"
        {"<alice>", "alice@LOCALHOST"},            // a user with MAILADDR
        {"<alice-work>", "alice-work@LOCALHOST"},  // user part before "-"
        {"<alice=inbox>", "alice=inbox@LOCALHOST"},
        {"<carol>", "carol@relay.test"},  // no MAILADDR: DEFHOST
        {"<@korvo.test,@remote.test:joe@far.test>", "joe@far.test@remote.test"},
        {"<@remote.test:joe@far.test>", "joe@far.test@remote.test"},
        {"<@korvo.test:joe@far.test>", "joe@far.test"},  // every hop is this machine
        {"<>", ""},
    };
    for (const Case& c : cases) {
        recipient_list list;
        // The result is 1 even for "<>", which adds no record, so the list has to be compared as
        // well.
        EXPECT_EQ(korvo::add_recipient(c.text, list), 1) << c.text;
        std::vector<std::string> want;
        if (*c.want) want.push_back(c.want);
        EXPECT_EQ(records(list), want) << c.text;
    }
}

TEST_F(RecipientsTest, DefaultHostIsLocalhostWhenUnset) {
    recipient_list list;
    korvo::add_recipient("<nobody>", list);
    EXPECT_EQ(records(list), std::vector<std::string>{"nobody@LOCALHOST"});
}

TEST_F(RecipientsTest, AliasesAreFollowedAndLoopsStopWithAnErrorLine) {
    tree.alias("postmaster", "alice");
    // The value has brackets, which must come off before postmaster is looked up as the next
    // alias.
    tree.alias("help", "<postmaster>");
    tree.alias("outside", "joe@far.test");
    tree.alias("loop1", "loop2");
    tree.alias("loop2", "loop1");
    tree.alias("self", "self");
    recipient_list list;
    for (const char* text : {"<help>", "<outside>", "<loop1>", "<self>"})
        EXPECT_EQ(korvo::add_recipient(text, list), 1) << text;
    // The two looping names add nothing. joe comes first although he was added after alice,
    // because far.test sorts before LOCALHOST.
    EXPECT_EQ(records(list), (std::vector<std::string>{"joe@far.test", "alice@LOCALHOST"}));
    const std::string log = korvo_test::read_file(tree.syslog());
    // The log names the alias that is met a second time: loop1 leads to loop2, and that leads back
    // to loop1.
    EXPECT_NE(log.find("[E] alias loop at loop1"), std::string::npos) << log;
    EXPECT_NE(log.find("[E] alias loop at self"), std::string::npos);
}

TEST_F(RecipientsTest, DeepAliasChainStopsAtTheDepthLimit) {
    // a0 -> a1 -> ... -> a20 -> alice: longer than the limit, so nothing is added.
    for (int i = 0; i < 20; ++i)
        tree.alias("a" + std::to_string(i), "a" + std::to_string(i + 1));
    tree.alias("a20", "alice");
    recipient_list list;
    korvo::add_recipient("<a0>", list);
    EXPECT_TRUE(list.empty());
    // The sixteen names a0 to a15 are followed, and the seventeenth, a16, is refused.
    EXPECT_NE(korvo_test::read_file(tree.syslog()).find("[E] alias loop at a16"),
              std::string::npos);
    // A chain within the limit is followed to its end.
    recipient_list near;
    // From a10 to a20 there are eleven aliases before alice, which is within the limit.
    korvo::add_recipient("<a10>", near);
    EXPECT_EQ(records(near), std::vector<std::string>{"alice@LOCALHOST"});
}

TEST_F(RecipientsTest, SortedByHostThenUserWithoutCaseAndNoDuplicates) {
    recipient_list list;
    for (const char* text : {"<x@hostB>", "<y@hosta>", "<b@HOSTB>", "<X@HOSTb>", "<a@hostA>",
                             "<x@hostb>", "<c@hostc>", "<y@HostA>"})
        korvo::add_recipient(text, list);
    // Eight texts give five records. The spelling that came first is kept: x@hostB stays, and
    // X@HOSTb and x@hostb are dropped as duplicates.
    EXPECT_EQ(records(list),
              (std::vector<std::string>{"a@hostA", "y@hosta", "b@HOSTB", "x@hostB", "c@hostc"}));
}

TEST_F(RecipientsTest, UnlinkAndFirstRecipient) {
    recipient_list list;
    for (const char* text : {"<a@h>", "<b@h>", "<c@h>"})
        korvo::add_recipient(text, list);
    korvo::recipient_record* first = list.first;
    korvo::recipient_record* second = first->next;
    // Unlinking joins the neighbours and returns the following record. It is given the record but
    // not the list, so list.first has to be moved by the caller, as is done below.
    EXPECT_EQ(korvo::unlink_recipient(first), second);
    // Finds the head by walking back from a given record, here the tail; this works because b no
    // longer has a predecessor.
    EXPECT_EQ(korvo::first_recipient(list.tail), second);
    list.first = second;
    EXPECT_EQ(records(list), (std::vector<std::string>{"b@h", "c@h"}));
}

TEST_F(RecipientsTest, DebugModeLogsTheSteps) {
    korvo::program_settings.debug_mode = true;
    recipient_list list;
    korvo::add_recipient("<b@h>", list);
    // a goes in before b, which logs "inserting a < b"; the next text differs just in case and is
    // logged as a duplicate in its own spelling.
    korvo::add_recipient("<a@h>", list);
    korvo::add_recipient("<A@H>", list);
    // The settings belong to the whole program, not to the fixture, so the switch is turned back
    // before the log is checked.
    korvo::program_settings.debug_mode = false;
    const std::string log = korvo_test::read_file(tree.syslog());
    for (const char* line : {"NSD-1 recip is <b@h>\r\n", "NSD-1 [x] inserting a < b\r\n",
                             "NSD-1 [x] duplicate A - H\r\n", "NSD-1 [x] entry: a - h - "})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

}  // namespace
