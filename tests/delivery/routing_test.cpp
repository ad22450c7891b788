// Routing: the local-host test and the three delivery passes over a recipient list, with
// scripted peers as the remote hosts (all reached on one smtp port, at different addresses).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/host.h"
#include "common/lock.h"
#include "common/net.h"
#include "delivery/engine.h"
#include "delivery/recipients.h"
#include "delivery/routing.h"
#include "platform/event.h"
#include "platform/files.h"
#include "tests/support/remote_peer.h"
#include "tests/support/support.h"

namespace {

using korvo_test::crlf;
using korvo_test::MailTree;
using korvo_test::read_file;
using korvo_test::RemotePeer;
using korvo_test::RemoteScript;

// Runs the local, direct and gateway passes over one shared recipient list, against scripted peers
// on loopback addresses. A test fills the list with add, giving each record the status an earlier
// pass would have left, and then calls one pass or several in turn. The passes unlink what they
// deliver and write a new status on what they keep, and that status decides what a later pass does
// with the record. Tests read the outcome from the list, the mailboxes and the peers' connection
// counts.
class RoutingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::reset_event_layer();
        // The name korvo.test leads to this machine, while remote.test and other.test lead to the
        // addresses where the peers listen. Names left out here, such as nowhere.test, are the
        // unresolved ones.
        tree.hosts({"127.0.0.1 korvo.test", "127.0.0.2 remote.test", "127.0.0.3 other.test"});
        tree.load("NSD");
        // The engine state is global, so a flag such as network_absent set by one test would
        // otherwise reach the next.
        korvo::engine = korvo::EngineState{};
        ASSERT_EQ(korvo::net_startup(), 0);
        korvo::local_host_name = "korvo.test";
        body = tree.spool() + "/DBDY0001.SMD";
        korvo_test::write_file(body, crlf("Subject: routed\n\nhello\n"));
    }
    void TearDown() override {
        korvo::net_cleanup();
        plat::reset_event_layer();
    }
    // Insertion sorts the record into the list, so it is looked up again to set its status. The
    // walk starts from the first record, found by way of the tail, and ends at the tail, whose
    // next is null.
    void add(const char* user, const char* host, int status = korvo::status_new) {
        korvo::insert_recipient(user, host, list);
        for (auto* r = korvo::first_recipient(list.tail); r->next; r = r->next) {
            if (r->user == user && r->host == host) r->status = static_cast<std::uint16_t>(status);
        }
    }
    // "user@host=status" for every record, in list order.
    std::vector<std::string> remaining(korvo::recipient_record* first) {
        std::vector<std::string> out;
        // A pass may remove the record that was first, so the pointer it returned must match the
        // list's present beginning.
        EXPECT_EQ(first, korvo::first_recipient(list.tail));
        for (auto* r = first; r && r->next; r = r->next) {
            out.push_back(r->user + "@" + r->host + "=" + std::to_string(r->status));
        }
        return out;
    }
    MailTree tree{{"alice", "bob"}};
    korvo::recipient_list list;
    std::string body;
    const std::string sender = "<joe@far.test>";
};

TEST_F(RoutingTest, LocalHostTestFollowsTheAddresses) {
    struct Case {
        const char* host;
        int expected;
    } cases[] = {
        {"korvo.test", 2},   {"KORVO.TEST", 2},    {"localhost", 2},  {"[127.0.0.1]", 2},
        {"remote.test", 1},  {"[127.0.0.2]", 1},   {"127.0.0.3", 1},  {"10.1.2.3", 1},
        {"nowhere.test", 0}, {"1nowhere.test", 0}, {"[127.0.0.1", 0}, {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(korvo::is_local_host(c.host), c.expected) << c.host;

    // Without a network a failed lookup says nothing about the host, so nowhere.test now counts as
    // elsewhere (1) and not as unresolved (0), while this machine's own names still give 2.
    korvo::engine.network_absent = true;
    EXPECT_EQ(korvo::is_local_host("LocalHost"), 2);
    EXPECT_EQ(korvo::is_local_host("korvo.test"), 2);
    EXPECT_EQ(korvo::is_local_host("nowhere.test"), 1);
}

// IPv6: ::1 and the machine's own addresses (its interfaces', its name's) are this machine,
// whether written as a literal or reached through a name; any other address is elsewhere.
TEST_F(RoutingTest, LocalHostTestKnowsTheMachinesIpv6Addresses) {
    tree.hosts({"127.0.0.1 korvo.test", "2001:db8:1::5 self6.test", "2001:db8::9 remote6.test"});
    // The machine's address list is set by hand, so the results do not depend on the interfaces of
    // the computer running the test.
    korvo::local_addresses6 = {*ws::inet_pton6("2001:db8:1::5")};
    struct Case {
        const char* host;
        int expected;
    } cases[] = {
        {"[IPv6:::1]", 2},
        {"[ipv6:2001:DB8:1::5]", 2},
        {"self6.test", 2},
        {"[IPv6:2001:db8::9]", 1},
        {"remote6.test", 1},
        {"[IPv6:ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.254]", 1},
        {"[IPv6:2001:db8::zz]", 0},
        {"[IPv6:::ffff:127.0.0.1]", 2},
        {"[IPv6:::ffff:10.1.2.3]", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(korvo::is_local_host(c.host), c.expected) << c.host;
    // With the list empty, 2001:db8:1::5 is just another address, but ::1 is the loopback address
    // and stays local without being listed.
    korvo::local_addresses6.clear();
    EXPECT_EQ(korvo::is_local_host("[IPv6:2001:db8:1::5]"), 1);
    EXPECT_EQ(korvo::is_local_host("[IPv6:::1]"), 2);
}

TEST_F(RoutingTest, LocalPassDeliversThisMachinesRecipientsAndSortsOutTheRest) {
    add("alice", "LOCALHOST");
    add("bob", "korvo.test");
    add("carol", "localhost");
    add("dave", "remote.test");
    add("eve", "nowhere.test");
    // A gateway that names this very host would send the mail back to itself, so the local pass
    // must empty the name, whatever its case.
    std::string gateway = "KORVO.TEST";
    auto* first = korvo::deliver_local_recipients(body, sender, list, gateway);
    // Alice and bob were delivered and are gone. Carol has no mailbox here and gets 9, eve's host
    // does not resolve and stays 0, and dave's resolves elsewhere and becomes 1, ready for the
    // direct pass.
    EXPECT_EQ(remaining(first), (std::vector<std::string>{"carol@localhost=9", "eve@nowhere.test=0",
                                                          "dave@remote.test=1"}));
    EXPECT_EQ(gateway, "");
    EXPECT_NE(read_file(tree.users_dir() + "/alice/main.mbx").find("hello"), std::string::npos);
    EXPECT_NE(read_file(tree.users_dir() + "/bob/main.mbx").find("hello"), std::string::npos);

    gateway = "remote.test";
    korvo::deliver_local_recipients(body, sender, list, gateway);
    EXPECT_EQ(gateway, "remote.test");
}

TEST_F(RoutingTest, BusyMailboxStaysForTheNextRunAndIsNotRelayed) {
    const std::string mailbox = korvo::mail_config.users_dir + "\\alice\\main.mbx";
    // A lock file made by hand keeps the mailbox busy for the whole test.
    korvo_test::write_file(plat::host_path(korvo::lock_file_name(mailbox)), "busy\r\n");
    add("alice", "localhost");
    std::string gateway = "remote.test";
    auto* first = korvo::deliver_local_recipients(body, sender, list, gateway);
    // Status 2 marks a delivery put off, not failed: the mailbox exists and may be free in the
    // next run.
    EXPECT_EQ(remaining(first), std::vector<std::string>{"alice@localhost=2"});

    RemotePeer gate({}, "127.0.0.2");
    tree.smtp_port(gate.port());
    // Relaying would hand the gateway a recipient at "localhost", a name that means a different
    // machine there.
    first = korvo::deliver_via_gateway(body, sender, list, gateway);
    EXPECT_EQ(remaining(first), std::vector<std::string>{"alice@localhost=2"});
    EXPECT_EQ(gate.connections(), 0);
}

TEST_F(RoutingTest, DirectPassOpensOneSessionPerHost) {
    RemotePeer remote({.refused_rcpts = {"b@remote.test"}}, "127.0.0.2");
    // The settings hold one smtp port, so the second peer has to take the first one's port number
    // on its own address.
    RemotePeer other({}, "127.0.0.3", remote.port());
    ASSERT_NE(other.port(), 0);
    tree.smtp_port(remote.port());
    add("a", "remote.test", korvo::status_remote);
    add("b", "remote.test", korvo::status_remote);
    // Host names are compared without regard to case, so c shares the session of a and b.
    add("c", "REMOTE.test", korvo::status_remote);
    add("x", "other.test", korvo::status_remote);
    add("u", "nowhere.test", korvo::status_new);
    auto* first = korvo::deliver_direct(body, sender, list);
    // The refusal concerns b alone, which ends with 8, while a and c are delivered in the same
    // session. The host of u never resolved, so the direct pass leaves it at 0.
    EXPECT_EQ(remaining(first), (std::vector<std::string>{"u@nowhere.test=0", "b@remote.test=8"}));
    EXPECT_EQ(remote.connections(), 1);
    EXPECT_EQ(other.connections(), 1);
    EXPECT_EQ(remote.messages().size(), 1u);
    EXPECT_EQ(other.messages().size(), 1u);
}

TEST_F(RoutingTest, FailedDirectSessionsAreRetriedPerRecordThenGoToTheGateway) {
    // The peer turns the session away before any recipient is named, so the failure is the
    // session's and not a recipient's refusal.
    RemotePeer remote({.greeting = "554 go away"}, "127.0.0.2");
    RemotePeer gate({}, "127.0.0.3", remote.port());
    tree.smtp_port(remote.port());
    add("a", "remote.test", korvo::status_remote);
    add("b", "remote.test", korvo::status_remote);
    auto* first = korvo::deliver_direct(body, sender, list);
    EXPECT_EQ(remaining(first), (std::vector<std::string>{"a@remote.test=4", "b@remote.test=4"}));
    // A failed session settles only the record it was opened for; b at the same host is tried with
    // a session of its own, which makes two.
    EXPECT_EQ(remote.connections(), 2);

    // Status 4 lets the gateway take over, and one session carries both recipients.
    first = korvo::deliver_via_gateway(body, sender, list, "other.test");
    EXPECT_EQ(remaining(first), std::vector<std::string>{});
    EXPECT_EQ(gate.connections(), 1);
    EXPECT_EQ(gate.messages().size(), 1u);
}

TEST_F(RoutingTest, GatewayPassStartsOnlyForUnresolvedOrFailedRecipients) {
    RemotePeer gate({}, "127.0.0.3");
    tree.smtp_port(gate.port());
    // Status 1 alone is no reason to open a gateway session, as such a recipient still has its
    // direct attempt ahead.
    add("a", "remote.test", korvo::status_remote);
    auto* first = korvo::deliver_via_gateway(body, sender, list, "other.test");
    EXPECT_EQ(remaining(first), std::vector<std::string>{"a@remote.test=1"});
    EXPECT_EQ(gate.connections(), 0);

    add("u", "nowhere.test", korvo::status_new);
    add("f", "failed.test", korvo::status_local_failed);
    // The unresolved u starts the pass, and once the session is open it takes a along as well. The
    // local failure f (9) is final and is not offered to the gateway.
    first = korvo::deliver_via_gateway(body, sender, list, "other.test");
    EXPECT_EQ(remaining(first), std::vector<std::string>{"f@failed.test=9"});
    EXPECT_EQ(gate.connections(), 1);
    const auto commands = gate.commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "RCPT To:<a@remote.test>"), 1);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "RCPT To:<u@nowhere.test>"), 1);
}

// R lines that name this host at their end, written by any program, never leave it: "%"
// hacks, several "@", routes through this host, quoted local parts, address literals, "-"
// suffixes and upper case are delivered here or fail here, and no pass opens a session.
TEST_F(RoutingTest, FormsThatNameThisHostAreNeverRelayed) {
    // Both peers accept everything, so a form that slipped through to either pass would show as a
    // connection.
    RemotePeer remote({}, "127.0.0.2");
    RemotePeer gate({}, "127.0.0.3", remote.port());
    tree.smtp_port(remote.port());
    const char* forms[] = {
        "<carol%remote.test@korvo.test>",
        "<bob-x%remote.test@korvo.test>",
        "<BOB-Y%REMOTE.TEST@KORVO.TEST>",
        "<bob-z@remote.test@korvo.test>",
        "<bob-w@remote.test@[127.0.0.1]>",
        "<\"carol@remote.test\"@korvo.test>",
        "<@korvo.test:carol@remote.test@korvo.test>",
        "<@korvo.test,@localhost:bob-v%remote.test@korvo.test>",
        "<bob-u%remote.test>",
        "<carol@remote.test@localhost>",
    };
    // A form refused at this point would never reach the passes, and the checks below would prove
    // nothing about it.
    for (const char* form : forms)
        ASSERT_EQ(korvo::add_recipient(form, list), 1) << form;
    std::string gateway = "other.test";
    // The local pass goes first because it sets the statuses the other two act on. A usable
    // gateway is given on purpose, so that a wrong status would lead to a relay.
    korvo::deliver_local_recipients(body, sender, list, gateway);
    korvo::deliver_direct(body, sender, list);
    auto* first = korvo::deliver_via_gateway(body, sender, list, gateway);
    // A recipient either was delivered here and left the list, or must end with the local failure
    // 9; a status such as 0 or 1 would leave it open to relaying.
    for (const std::string& left : remaining(first))
        EXPECT_EQ(left.substr(left.size() - 2), "=9") << left;
    EXPECT_EQ(remote.connections(), 0);
    EXPECT_EQ(gate.connections(), 0);
}

}  // namespace
