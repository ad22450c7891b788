// The SMTP client session against a scripted peer: what goes on the wire, the statuses the
// answers give, failed steps and their result codes, and the reply timer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/host.h"
#include "common/net.h"
#include "delivery/engine.h"
#include "delivery/host_wait.h"
#include "delivery/kept_connections.h"
#include "delivery/recipients.h"
#include "delivery/smtp_client.h"
#include "delivery/smtp_extensions.h"
#include "platform/event.h"
#include "tests/support/remote_peer.h"
#include "tests/support/support.h"

namespace {

using korvo_test::crlf;
using korvo_test::MailTree;
using korvo_test::read_file;
using korvo_test::RemotePeer;
using korvo_test::RemoteScript;
using namespace std::chrono_literals;

// A main window that runs the reply timer as the program shells do.
plat::HWND make_main_window() {
    // The timer only has an effect through this window procedure: a WM_TIMER with the reply
    // timer's id is passed to reply_timer_tick, and other messages get the default handling.
    plat::WindowSpec desc;
    desc.class_name = "KORVOD1";
    desc.title = "test";
    desc.proc = [](plat::HWND hwnd, plat::UINT msg, plat::WPARAM wp, plat::LPARAM lp) {
        if (msg == plat::WM_TIMER && wp == korvo::kReplyTimerId) {
            korvo::reply_timer_tick(hwnd);
            return plat::LRESULT{0};
        }
        return plat::def_window_proc(hwnd, msg, wp, lp);
    };
    const plat::HWND window = plat::create_window(desc);
    plat::set_main_window(window);
    return window;
}

class SmtpClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("KORVO_TIMER_SCALE", "1000", 1);
        // The event layer is reset before the window is made, so a window or timer left by an
        // earlier test cannot take part in this one.
        plat::reset_event_layer();
        tree.hosts({"127.0.0.1 korvo.test", "127.0.0.2 remote.test"});
        tree.load("NSD");
        // The engine state is global; a fresh value keeps a socket or busy count left by one test
        // from changing the result of the next.
        korvo::engine = korvo::EngineState{};
        ASSERT_EQ(korvo::net_startup(), 0);
        korvo::local_host_name = "korvo.test";
        make_main_window();
        body = tree.spool() + "/DBDY0001.GSC";
        korvo_test::write_file(body, crlf(kBody));
    }
    // The network goes down before the event layer is reset, the reverse of the order in SetUp,
    // and the environment variable is removed so that other tests in the process do not inherit
    // it.
    void TearDown() override {
        korvo::net_cleanup();
        plat::reset_event_layer();
        ::unsetenv("KORVO_TIMER_SCALE");
    }
    // Inserts into whatever list the fixture holds now, so a test that replaces the list must do
    // so before it adds recipients.
    void add(const char* user, const char* host = "remote.test") {
        korvo::insert_recipient(user, host, *list);
    }
    std::vector<korvo::recipient_record*> records() {
        std::vector<korvo::recipient_record*> out;
        // The walk stops at the node whose next is null and leaves it out: that node ends the list
        // and is not a recipient.
        for (auto* r = korvo::first_recipient(list->tail); r->next; r = r->next)
            out.push_back(r);
        return out;
    }
    std::vector<int> statuses() {
        std::vector<int> out;
        for (auto* r : records())
            out.push_back(r->status);
        return out;
    }
    // Delivery starts from the first record, so at least one recipient must have been added:
    // front() on an empty vector is undefined. The peer must already exist, since its port is
    // written to the settings here, anew for each call.
    int deliver(RemotePeer& peer, int route = korvo::kRouteDirect,
                const std::string& sender = "<joe>") {
        tree.smtp_port(peer.port());
        return korvo::smtp_deliver("remote.test", body, sender, records().front(), route);
    }
    std::string log() { return read_file(tree.syslog()); }

    // Holds the two dot cases of SMTP, a line that begins with "." and a line that is only ".",
    // next to a plain line that must not change.
    static constexpr const char* kBody = "Subject: dots\n\n.hidden\n.\nplain\n";
    MailTree tree{{"alice"}};
    // Held by pointer so that a test running several cases can swap in an empty list between them.
    std::unique_ptr<korvo::recipient_list> list = std::make_unique<korvo::recipient_list>();
    std::string body;
};

TEST_F(SmtpClientTest, OffersEachRecipientAndSendsTheMessageOnce) {
    // The refusal of b comes between two accepted recipients, which shows that one refused RCPT
    // does not stop the ones after it.
    RemotePeer peer({.refused_rcpts = {"b@remote.test"}}, "127.0.0.2");
    add("a");
    add("b");
    add("c");
    add("d", "zzz.test");
    const std::string long_line(200, 'z');
    korvo_test::write_file(body, crlf(std::string(kBody) + long_line + "\n"));

    EXPECT_EQ(deliver(peer), 0);
    // The record at zzz.test keeps status_new because the direct route offers only the recipients
    // of the host being delivered to.
    EXPECT_EQ(statuses(), (std::vector<int>{korvo::status_accepted, korvo::status_refused,
                                            korvo::status_accepted, korvo::status_new}));
    EXPECT_EQ(peer.commands(),
              (std::vector<std::string>{"EHLO korvo.test", "MAIL From:<joe@korvo.test>",
                                        "RCPT To:<a@remote.test>", "RCPT To:<b@remote.test>",
                                        "RCPT To:<c@remote.test>", "DATA", "QUIT"}));
    ASSERT_EQ(peer.messages().size(), 1u);
    // The peer's copy is compared as it came over the wire, with the leading dots still doubled:
    // ".hidden" arrives as "..hidden" and "." as "..". The 200-character line must arrive
    // unbroken.
    EXPECT_EQ(peer.messages()[0],
              "Subject: dots\r\n\r\n..hidden\r\n..\r\nplain\r\n" + long_line + "\r\n");
    // A finished session must leave no socket and no busy count behind, since commands are refused
    // while the count is set.
    EXPECT_EQ(korvo::engine.open_socket, -1);
    EXPECT_EQ(korvo::engine.busy_count, 0);
    EXPECT_NE(log().find("OUT> \"EHLO korvo.test\""), std::string::npos);
    EXPECT_NE(log().find("OUT> EOM"), std::string::npos);
    EXPECT_NE(log().find(">\"RCPT To:<b@remote.test>\""), std::string::npos);
}

// Only a 5xx reply refuses a recipient for good (a notice says "Unknown user"); a 4xx reply
// or a connection lost at RCPT leaves it to the next run.
TEST_F(SmtpClientTest, OnlyAPermanentRcptReplyRefusesTheRecipient) {
    struct Case {
        const char* name;
        const char* reply;  // to every RCPT; "" drops the connection
        int result;
        std::vector<int> statuses;
    };
    // Refused recipients do not make the session fail, so the first two cases return 0 although
    // nobody was accepted. When the connection drops at the first RCPT, the second recipient was
    // not offered yet and stays status_new, which is why the two statuses differ there.
    const std::vector<Case> cases = {
        {"permanent", "550 no such user", 0, {korvo::status_refused, korvo::status_refused}},
        {"temporary",
         "451 4.3.0 try later",
         0,
         {korvo::status_direct_failed, korvo::status_direct_failed}},
        {"connection lost", "", 103, {korvo::status_direct_failed, korvo::status_new}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list = std::make_unique<korvo::recipient_list>();
        RemotePeer peer({.replies = {{"rcpt", c.reply}}}, "127.0.0.2");
        add("a");
        add("b");
        EXPECT_EQ(deliver(peer), c.result);
        EXPECT_EQ(statuses(), c.statuses);
        // With no accepted recipient there is nobody to send to, so no message may reach the peer.
        EXPECT_TRUE(peer.messages().empty());
    }
}

TEST_F(SmtpClientTest, GatewayRouteOffersEveryHost) {
    RemotePeer peer({}, "127.0.0.2");
    add("a");
    add("d", "other.test");
    EXPECT_EQ(deliver(peer, korvo::kRouteGateway), 0);
    EXPECT_EQ(statuses(), (std::vector<int>{korvo::status_accepted, korvo::status_accepted}));
    const auto commands = peer.commands();
    // Indexes 2 and 3 are the commands after EHLO and MAIL; the fatal check keeps a short session
    // from being read past its end.
    ASSERT_GE(commands.size(), 4u);
    // The recipient at other.test is offered first although it was added second, so the expected
    // order is not the order of the add calls.
    EXPECT_EQ(commands[2], "RCPT To:<d@other.test>");
    EXPECT_EQ(commands[3], "RCPT To:<a@remote.test>");
}

// A bare name gets "@korvo.test" with or without angle brackets, and an address that has a host
// keeps it. Text after the closing bracket, such as " BODY=8BITMIME", is dropped, and the null
// return path must stay empty: adding a host would turn a bounce into mail with a sender.
TEST_F(SmtpClientTest, ReturnPathGetsThisHostForABareName) {
    struct Case {
        const char* sender;
        const char* command;
    } cases[] = {
        {"<joe>", "MAIL From:<joe@korvo.test>"},
        {"joe", "MAIL From:<joe@korvo.test>"},
        {"<joe@far.test>", "MAIL From:<joe@far.test>"},
        {"<joe@far.test> BODY=8BITMIME", "MAIL From:<joe@far.test>"},
        {"<>", "MAIL From:<>"},
    };
    add("a");
    for (const auto& c : cases) {
        RemotePeer peer({}, "127.0.0.2");
        // The round before left this record accepted; it is put back to status_remote so that the
        // same recipient can be offered to the next peer.
        records().front()->status = korvo::status_remote;
        EXPECT_EQ(deliver(peer, korvo::kRouteDirect, c.sender), 0);
        ASSERT_GE(peer.commands().size(), 2u);
        EXPECT_EQ(peer.commands()[1], c.command) << c.sender;
    }
}

// A recipient accepted at RCPT is not done until the end of the data is accepted. If DATA or the
// final reply fails, the recipients already accepted get the failed status of the route, not the
// refused one.
TEST_F(SmtpClientTest, RefusedStepsFailTheSessionAndKeepTheAcceptedRecipients) {
    struct Case {
        RemoteScript script;
        int route;
        int result;
        // A refused greeting ends the session before any RCPT, so only the starting record is
        // marked and the second keeps status_new. Failures at DATA or later come after both were
        // offered and mark both.
        bool second_offered;
    } cases[] = {
        {{.greeting = "554 not today"}, korvo::kRouteDirect, 100, false},
        {{.data_reply = "451 try later"}, korvo::kRouteDirect, 104, true},
        {{.end_reply = "452 mailbox full"}, korvo::kRouteDirect, 105, true},
        {{.data_reply = "451 try later"}, korvo::kRouteGateway, 104, true},
    };
    for (const auto& c : cases) {
        RemotePeer peer(c.script, "127.0.0.2");
        list = std::make_unique<korvo::recipient_list>();
        add("a");
        add("b");
        // Adding the route to the direct status works only while the failed statuses are numbered
        // in the same order as the routes; a change to either numbering breaks this sum.
        const int failed = korvo::status_direct_failed + c.route;
        EXPECT_EQ(deliver(peer, c.route), c.result) << c.script.greeting;
        const int second = c.second_offered ? failed : korvo::status_new;
        EXPECT_EQ(statuses(), (std::vector<int>{failed, second})) << c.result;
        // Even a session refused at the greeting is closed with QUIT.
        EXPECT_EQ(peer.commands().back(), "QUIT");
        EXPECT_NE(log().find("Delivery to remote.test failed - " + std::to_string(c.result)),
                  std::string::npos);
    }
}

TEST_F(SmtpClientTest, BodyLinesGoOutWholeAndNeverAsAnEmptyLine) {
    // These lengths stand around the limit of 998 characters for a text line without its CR LF:
    // one below, exactly at it, and one above, which must be split.
    const std::string l997(997, 'a'), l998(998, 'b'), l999(999, 'c');
    // This line has 1 + 997 + 5 = 1003 characters, so the first piece ends after the last "d" and
    // the second is ".tail". Both pieces begin with a dot, and the added dot does not count toward
    // the 998.
    const std::string dotted = "." + std::string(997, 'd') + ".tail";
    // 655 lines of 100 bytes, then one whose CR is the last byte of the first 64 KiB block.
    std::string across_blocks;
    // The 655 lines make 65500 bytes. The 35 characters that follow bring it to 65535, so the CR
    // is byte 65536 and its LF opens the next block.
    for (int i = 0; i < 655; ++i)
        across_blocks += std::string(98, 'q') + "\r\n";
    across_blocks += std::string(35, 'q') + "\r\n";
    // The case with a NUL passes its lengths, 11 and 13, because a string built from a bare
    // literal would end at the NUL. The last case shows that bytes above 0x7F go out unchanged.
    struct Case {
        std::string file;  // the body file as the spool holds it
        std::string wire;  // what the peer receives before the final "."
    } cases[] = {
        {crlf("S: x\n\n" + l997 + "\n" + l998 + "\n"),
         crlf("S: x\n\n" + l997 + "\n" + l998 + "\n")},
        // Longer than a text line: pieces of 998, a "." opening a piece doubled.
        {crlf(l999 + "\n"), crlf(l999.substr(1) + "\nc\n")},
        {crlf(dotted + "\n"), crlf("." + dotted.substr(0, 998) + "\n..tail\n")},
        // The last line gets its line end; a Ctrl-Z and a NUL inside a line are kept.
        {std::string("a\x1A b\0c\r\nend", 11), std::string("a\x1A b\0c\r\nend\r\n", 13)},
        // A lone CR or LF ends its line as CR LF does, so no bare CR reaches the peer and a
        // "." after it is doubled: a peer that reads CR as a line end sees no end of data.
        {"a\rb\n.\r.\r\n", "a\r\nb\r\n..\r\n..\r\n"},
        // A CR just before a line end is part of it: no empty line is made up, which in a
        // header block would end the headers early.
        {"x\r\r\n.\r\n", "x\r\n..\r\n"},
        // A CR LF split between two of the blocks the file is read in is one line end.
        {across_blocks + ".end", across_blocks + "..end\r\n"},
        {crlf("8-bit \xE4\xF6\xFC\n..\n"), crlf("8-bit \xE4\xF6\xFC\n...\n")},
    };
    for (const Case& c : cases) {
        // A new peer for each case keeps its message list to the one message under test.
        RemotePeer peer({}, "127.0.0.2");
        list = std::make_unique<korvo::recipient_list>();
        add("a");
        korvo_test::write_file(body, c.file);
        EXPECT_EQ(deliver(peer), 0);
        // Only the first 40 bytes name the case, because one of the bodies is larger than 64 KiB.
        ASSERT_EQ(peer.messages().size(), 1u) << c.file.substr(0, 40);
        EXPECT_EQ(peer.messages()[0], c.wire) << c.file.substr(0, 40);
    }
}

// Once DATA is accepted, the peer takes whatever follows as message text. Sending the final "."
// would make it accept a cut-off message, and a QUIT would become part of the text, so the
// connection is dropped with neither.
TEST_F(SmtpClientTest, BodyThatCannotBeReadFailsTheAttemptAndSendsNoEndOfData) {
    struct Case {
        const char* what;
        bool make_directory;  // a directory opens but cannot be read
        // A missing file is noticed before any command goes out, so that list is empty; the
        // directory opens and fails only when it is read, after DATA.
        std::vector<std::string> commands;
    } cases[] = {
        {"missing", false, {}},
        {"unreadable",
         true,
         {"EHLO korvo.test", "MAIL From:<joe@korvo.test>", "RCPT To:<a@remote.test>", "DATA"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemotePeer peer({}, "127.0.0.2");
        list = std::make_unique<korvo::recipient_list>();
        add("a");
        // SetUp wrote a body file at this path, and it has to go before the path can be missing or
        // become a directory.
        std::remove(body.c_str());
        if (c.make_directory) std::filesystem::create_directory(body);
        EXPECT_NE(deliver(peer), 0);
        EXPECT_EQ(statuses(), std::vector<int>{korvo::status_direct_failed});
        // The peer's record is polled because it may fill in slightly after deliver returns;
        // comparing it at once could fail without reason.
        EXPECT_TRUE(korvo_test::wait_until([&] { return peer.commands() == c.commands; }, 5s))
            << testing::PrintToString(peer.commands());
        EXPECT_TRUE(peer.messages().empty());
        EXPECT_NE(log().find("[E] failed to "), std::string::npos);
        EXPECT_EQ(korvo::engine.busy_count, 0);
        // Frees the path for the next case; where nothing was created, the call finds nothing and
        // just returns false.
        std::filesystem::remove(body);
    }
}

// A hyphen after the code means that more lines follow. If reading stopped at the first line, the
// other two would be taken as the answers to EHLO and MAIL, and later replies would be matched to
// the wrong commands.
TEST_F(SmtpClientTest, MultiLineGreetingIsReadToItsLastLine) {
    RemotePeer peer({.greeting = "220-remote.test\r\n220-welcome\r\n220 ready"}, "127.0.0.2");
    add("a");
    EXPECT_EQ(deliver(peer), 0);
    EXPECT_EQ(statuses(), std::vector<int>{korvo::status_accepted});
    EXPECT_NE(log().find("220-welcome"), std::string::npos);
}

TEST_F(SmtpClientTest, SilentServerIsCancelledByTheReplyTimer) {
    for (int route : {korvo::kRouteDirect, korvo::kRouteGateway}) {
        // The first round's timeout puts the host on a wait, and without removing that file the
        // second round would not connect at all.
        std::filesystem::remove(tree.spool() + "/" + korvo::kHostWaitFile);
        RemotePeer peer({.silent = true}, "127.0.0.2");
        list = std::make_unique<korvo::recipient_list>();
        add("a");
        // The log grows over both rounds, so its length is remembered here and only the text added
        // by this round is searched.
        const std::size_t before = log().size();
        EXPECT_EQ(deliver(peer, route), 100);
        EXPECT_EQ(statuses(), std::vector<int>{korvo::status_direct_failed + route});
        // One wait only: the connection is closed without a QUIT that would wait again.
        const std::string run = log().substr(before);
        EXPECT_NE(run.find("Timer 20 cancelled blocking call"), std::string::npos);
        // The first and last positions are equal only if the text occurs exactly once.
        EXPECT_EQ(run.find("Timer 20 cancelled blocking call"),
                  run.rfind("Timer 20 cancelled blocking call"));
        // The client must wait for the greeting before it speaks, so a silent peer sees no EHLO.
        EXPECT_EQ(peer.commands(), std::vector<std::string>{});
        EXPECT_EQ(korvo::engine.open_socket, -1);
    }
}

// A host that let the reply timer run out is not tried again until its wait is over, which
// grows when it times out again soon after; an answer ends the wait.
TEST_F(SmtpClientTest, HostThatTimedOutWaitsLongerEachTimeAndAnAnswerEndsIt) {
    const std::string waits = tree.spool() + "/" + korvo::kHostWaitFile;
    // Ends the wait without sleeping by rewriting the host's entry: its time lies one second in
    // the past, while the last wait of 300 seconds is kept for the next timeout to build on.
    const auto wait_over = [&] {
        const long long past = static_cast<long long>(std::time(nullptr)) - 1;
        korvo_test::write_file(waits, "remote.test " + std::to_string(past) + " 300\n");
    };
    const auto again = [&](RemotePeer& peer) {
        list = std::make_unique<korvo::recipient_list>();
        add("a");
        return deliver(peer);
    };
    {
        RemotePeer silent({.silent = true}, "127.0.0.2");
        EXPECT_EQ(again(silent), 100);
        EXPECT_NE(log().find("remote.test did not answer: not tried again for 300 seconds"),
                  std::string::npos);
        // During the wait, deliver returns 0 without connecting, so the result alone does not show
        // success: the record is marked failed and the connection count stays at 1.
        EXPECT_EQ(again(silent), 0);
        EXPECT_EQ(statuses(), std::vector<int>{korvo::status_direct_failed});
        EXPECT_EQ(silent.connections(), 1);
        EXPECT_NE(log().find("remote.test did not answer lately: next try in"), std::string::npos);
        wait_over();
        EXPECT_EQ(again(silent), 100);
        EXPECT_EQ(silent.connections(), 2);
        // The second timeout finds 300 in the entry and doubles it to 600.
        EXPECT_NE(log().find("not tried again for 600 seconds"), std::string::npos);
    }
    // The second timeout started a new wait, which must be over before the answering peer can be
    // reached.
    wait_over();
    RemotePeer peer({}, "127.0.0.2");
    EXPECT_EQ(again(peer), 0);
    EXPECT_EQ(statuses(), std::vector<int>{korvo::status_accepted});
    // After an answer both numbers are zero, so a later timeout does not go on from 600.
    EXPECT_NE(read_file(waits).find("remote.test 0 0"), std::string::npos);
}

TEST_F(SmtpClientTest, LinesLeftByOneConnectionAreNoReplyOnTheNext) {
    // The first peer sends more lines than its refused greeting and the QUIT answer use.
    {
        // The 554 is read as the greeting and "250 a" answers QUIT, which leaves "250 left over"
        // unread when the session ends.
        RemotePeer chatty({.greeting = "554 no\r\n250 a\r\n250 left over"}, "127.0.0.2");
        add("a");
        EXPECT_EQ(deliver(chatty), 100);
    }
    RemotePeer peer({.refused_rcpts = {"a@remote.test"}}, "127.0.0.2");
    // The failed attempt marked this record, so it is made deliverable again before the second
    // peer is tried.
    records().front()->status = korvo::status_remote;
    EXPECT_EQ(deliver(peer), 0);
    // If the leftover line counted as a reply, each answer would be matched one step late, and
    // RCPT would take the 250 meant for MAIL: the recipient would appear accepted. The refused
    // status shows that the replies are in step.
    EXPECT_EQ(statuses(), std::vector<int>{korvo::status_refused});
    EXPECT_EQ(peer.commands(),
              (std::vector<std::string>{"EHLO korvo.test", "MAIL From:<joe@korvo.test>",
                                        "RCPT To:<a@remote.test>", "QUIT"}));
}

// Entries one after another (the agent keeps connections): the second goes over the first
// one's connection after RSET. A peer that ends the connection between them or refuses the
// second transaction gets it over a fresh connection: each message arrives once.
TEST_F(SmtpClientTest, KeptConnectionCarriesTheNextEntryOrIsGivenUpForAFreshOne) {
    const std::vector<std::string> first = {"EHLO korvo.test", "MAIL From:<joe@korvo.test>",
                                            "RCPT To:<a@remote.test>", "DATA"};
    // There is no EHLO here: on a reused connection the second message starts at MAIL, after an
    // RSET.
    const std::vector<std::string> second = {"MAIL From:<joe@korvo.test>",
                                             "RCPT To:<b@remote.test>", "DATA"};
    const auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const std::vector<std::string> ehlo = {"EHLO korvo.test"};
    const std::vector<std::string> rset = {"RSET"};
    struct Case {
        const char* name;
        RemoteScript script;
        int connections;
        std::vector<std::string> commands;
    };
    // The rows differ in when the reuse fails: before RSET, at RSET, or at MAIL. In each of them
    // no data has gone out for the second message, so repeating it on a new connection cannot
    // deliver it twice.
    const std::vector<Case> cases = {
        {"reused", {}, 1, join({first, rset, second, {"QUIT"}})},
        {"closed after the first message",
         {.messages_per_connection = 1},
         2,
         join({first, ehlo, second})},  // the second connection ends the same way
        {"RSET answered 421",
         {.replies = {{"rset", "421 4.3.2 closing"}}},
         2,
         join({first, rset, ehlo, second, {"QUIT"}})},
        {"second MAIL refused",
         {.messages_per_connection = 1, .limit_reply = "452 4.5.3 one message per connection"},
         2,
         join({first, rset, {"MAIL From:<joe@korvo.test>"}, ehlo, second, {"QUIT"}})},
    };
    // This switch is global. The checks in this test are all non-fatal, so a failed one still lets
    // the code reach the line that turns it off again.
    korvo::keep_connections(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemotePeer peer(c.script, "127.0.0.2");
        for (const char* user : {"a", "b"}) {
            list = std::make_unique<korvo::recipient_list>();
            add(user);
            EXPECT_EQ(deliver(peer), 0);
            EXPECT_EQ(statuses(), std::vector<int>{korvo::status_accepted});
            // A kept connection is not the engine's open socket, so this must read -1 although a
            // connection is still held.
            EXPECT_EQ(korvo::engine.open_socket, -1);
        }
        // This holds even where the peer has already closed its end, because the client learns of
        // that only when it next uses the connection. That is also why that case expects no final
        // QUIT.
        EXPECT_TRUE(korvo::has_kept_connections());
        korvo::smtp_end_kept_connections();
        EXPECT_FALSE(korvo::has_kept_connections());
        EXPECT_TRUE(korvo_test::wait_until([&] { return peer.commands() == c.commands; }, 5s))
            << testing::PrintToString(peer.commands());
        EXPECT_EQ(peer.messages().size(), 2u);
        EXPECT_EQ(peer.connections(), c.connections);
        EXPECT_EQ(korvo::engine.busy_count, 0);
    }
    korvo::keep_connections(false);
}

// A kept connection that fails once its message went out is not offered the message again
// (the peer may have taken it); and a connection carries a bounded number of messages.
TEST_F(SmtpClientTest, KeptConnectionIsNotRetriedAfterTheDataAndIsBounded) {
    korvo::keep_connections(true);
    {
        // The two end replies are used in turn: the first message is accepted and the second
        // refused after its data went out.
        RemotePeer peer({.end_replies = {"250 ok", "451 4.3.0 disk full"}}, "127.0.0.2");
        add("a");
        EXPECT_EQ(deliver(peer), 0);
        list = std::make_unique<korvo::recipient_list>();
        add("b");
        EXPECT_EQ(deliver(peer), 105);
        EXPECT_EQ(statuses(), std::vector<int>{korvo::status_direct_failed});
        EXPECT_FALSE(korvo::has_kept_connections());
        EXPECT_TRUE(korvo_test::wait_until([&] { return peer.commands().back() == "QUIT"; }, 5s));
        // The peer holds both messages although it answered 451 to the second; one connection and
        // two messages together prove that nothing was sent again.
        EXPECT_EQ(peer.messages().size(), 2u);
        EXPECT_EQ(peer.connections(), 1);
    }
    {
        RemotePeer peer({}, "127.0.0.2");
        // The loop runs once more than the limit, so the last message no longer fits on the first
        // connection and has to open a second one.
        for (int i = 0; i <= korvo::kKeptTransactionsAtMost; ++i) {
            list = std::make_unique<korvo::recipient_list>();
            add("a");
            EXPECT_EQ(deliver(peer), 0);
        }
        korvo::smtp_end_kept_connections();
        EXPECT_EQ(peer.messages().size(),
                  static_cast<std::size_t>(korvo::kKeptTransactionsAtMost) + 1);
        EXPECT_EQ(peer.connections(), 2);
    }
    korvo::keep_connections(false);
}

TEST_F(SmtpClientTest, UnreachableHostMarksOnlyTheStartingRecord) {
    int port = 0;
    {
        // The peer is created only to obtain a port and is destroyed at the end of the block, so
        // nothing listens there when the delivery connects.
        RemotePeer closed({}, "127.0.0.2");
        port = closed.port();
    }
    tree.smtp_port(port);
    add("a");
    add("b");
    // Called directly because the fixture's deliver needs a live peer. A failed connect returns 0,
    // not one of the session's result codes, so only the status of the starting record shows the
    // failure.
    EXPECT_EQ(
        korvo::smtp_deliver("remote.test", body, "<joe>", records().front(), korvo::kRouteDirect),
        0);
    EXPECT_EQ(statuses(), (std::vector<int>{korvo::status_direct_failed, korvo::status_new}));
}

TEST_F(SmtpClientTest, CommandsAreRefusedWhileANetworkOperationRuns) {
    // The busy count is set by hand to stand for an operation in progress, and put back to 0
    // afterwards. No connection is opened here, so 3 and -1 are just arguments.
    korvo::engine.busy_count = 1;
    EXPECT_EQ(korvo::send_line(3, "NOOP"), -1);
    EXPECT_EQ(korvo::send_line(-1, "NOOP"), -1);
    korvo::engine.busy_count = 0;
    EXPECT_NE(log().find("command in progress, ignored"), std::string::npos);
}

TEST_F(SmtpClientTest, ClientWordsItsCommandLinesItsOwnWay) {
    // The program kind selects the wording in the log: the client marks its commands with "]>"
    // where the other tests see "OUT>". The commands on the wire do not depend on it here.
    korvo::program_settings.program = korvo::Program::client;
    RemotePeer peer({}, "127.0.0.2");
    add("a");
    EXPECT_EQ(deliver(peer), 0);
    EXPECT_NE(log().find("]> \"EHLO korvo.test\""), std::string::npos);
    EXPECT_NE(log().find("]> EOM"), std::string::npos);
    EXPECT_EQ(log().find("OUT>"), std::string::npos);
}

// The opening: EHLO first, HELO only after a 5xx; STARTTLS and AUTH only as the peer and
// the gateway settings allow. TLS itself is exercised against a real server in interop.
TEST_F(SmtpClientTest, OpeningFallsBackToHeloAndHoldsCredentialsBack) {
    // Only a 5xx to EHLO leads to HELO; a 421 ends the session with kResultHelo. A refused
    // STARTTLS is tolerated on the direct route, but with GATETLS set a gateway that does not
    // offer it, or refuses it, ends the session with kResultTls before any mail goes out.
    struct Case {
        const char* name;
        RemoteScript script;
        int route;
        // Written to the _SMTP section before the delivery. The password file named in two cases
        // does not exist, yet the direct one still returns 0, since the gateway's login plays no
        // part on that route.
        std::vector<std::pair<const char*, const char*>> settings;
        int result;
        std::vector<std::string> opening;  // the commands before MAIL (or QUIT)
        const char* logged;
    } cases[] = {
        {"ehlo refused",
         {.replies = {{"ehlo", "502 5.5.2 what"}}},
         korvo::kRouteDirect,
         {},
         0,
         {"EHLO korvo.test", "HELO korvo.test"},
         ""},
        {"ehlo 4xx",
         {.replies = {{"ehlo", "421 busy"}}},
         korvo::kRouteDirect,
         {},
         korvo::kResultHelo,
         {"EHLO korvo.test"},
         ""},
        {"helo refused too",
         {.replies = {{"ehlo", "500 no"}, {"helo", "550 no"}}},
         korvo::kRouteDirect,
         {},
         korvo::kResultHelo,
         {"EHLO korvo.test", "HELO korvo.test"},
         ""},
        {"starttls refused, opportunistic",
         {.replies = {{"ehlo", "250-remote.test\r\n250 STARTTLS"}, {"starttls", "454 no"}}},
         korvo::kRouteDirect,
         {},
         0,
         {"EHLO korvo.test", "STARTTLS"},
         "going on without TLS"},
        {"tls required, not offered",
         {},
         korvo::kRouteGateway,
         {{"GATETLS", "1"}},
         korvo::kResultTls,
         {"EHLO korvo.test"},
         "STARTTLS with remote.test: not offered"},
        {"tls required, refused",
         {.replies = {{"ehlo", "250-remote.test\r\n250 STARTTLS"}, {"starttls", "454 no"}}},
         korvo::kRouteGateway,
         {{"GATETLS", "1"}},
         korvo::kResultTls,
         {"EHLO korvo.test", "STARTTLS"},
         "STARTTLS with remote.test refused"},
        {"no auth in clear",
         {.replies = {{"ehlo", "250-remote.test\r\n250 AUTH PLAIN LOGIN"}}},
         korvo::kRouteGateway,
         {{"GATEUSER", "joe"}, {"GATEPASSFILE", "/nonexistent"}},
         korvo::kResultAuth,
         {"EHLO korvo.test"},
         "AUTH with remote.test: not sent without TLS"},
        {"credentials only to the gateway",
         {.replies = {{"ehlo", "250-remote.test\r\n250 AUTH PLAIN LOGIN"}}},
         korvo::kRouteDirect,
         {{"GATEUSER", "joe"}, {"GATEPASSFILE", "/nonexistent"}},
         0,
         {"EHLO korvo.test"},
         ""},
    };
    for (const auto& c : cases) {
        RemotePeer peer(c.script, "127.0.0.2");
        // A null value clears the key. Without this, GATETLS from one case would still apply to
        // the following ones and change their results.
        for (const char* key : {"GATETLS", "GATEUSER", "GATEPASSFILE"})
            korvo::ini_write("_SMTP", key, nullptr);
        for (const auto& [key, value] : c.settings)
            korvo::ini_write("_SMTP", key, value);
        list = std::make_unique<korvo::recipient_list>();
        add("a");
        EXPECT_EQ(deliver(peer, c.route), c.result) << c.name;
        std::vector<std::string> opening;
        for (const std::string& command : peer.commands()) {
            // rfind with position 0 tests only whether the command begins with MAIL. Stopping at
            // QUIT as well covers the sessions that fail before MAIL.
            if (command.rfind("MAIL", 0) == 0 || command == "QUIT") break;
            opening.push_back(command);
        }
        EXPECT_EQ(opening, c.opening) << c.name;
        EXPECT_NE(log().find(c.logged), std::string::npos) << c.name;
        const bool delivered = c.result == 0;
        // A session that fails in the opening must not have handed over any message, whatever
        // result code it returned.
        EXPECT_EQ(peer.messages().size(), delivered ? 1u : 0u) << c.name;
    }
}

// Keywords are compared without regard to case, as "250-auth login" shows, and as whole words:
// XSTARTTLS does not count as STARTTLS, and "AUTH=PLAIN" does not count as AUTH. The order of the
// mechanisms after AUTH does not matter.
TEST(SmtpExtensions, EhloReplyNamesWhatThePeerOffers) {
    struct Case {
        std::vector<std::string> lines;
        bool starttls, plain, login;
    } cases[] = {
        {{"250-remote.test hi", "250-PIPELINING", "250-STARTTLS", "250 AUTH LOGIN PLAIN"},
         true,
         true,
         true},
        {{"250-remote.test", "250-auth login", "250 8BITMIME"}, false, false, true},
        // The server's own name on the first line is no keyword.
        {{"250 STARTTLS"}, false, false, false},
        {{"250-x", "250-AUTH=PLAIN", "250 XSTARTTLS"}, false, false, false},
    };
    for (const auto& c : cases) {
        const korvo::PeerExtensions got = korvo::parse_ehlo(c.lines);
        // The last line of the reply names the failing case, since these cases have no name of
        // their own.
        EXPECT_EQ(got.starttls, c.starttls) << c.lines.back();
        EXPECT_EQ(got.auth_plain, c.plain) << c.lines.back();
        EXPECT_EQ(got.auth_login, c.login) << c.lines.back();
    }
}

}  // namespace
