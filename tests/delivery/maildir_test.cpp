// Maildir delivery: a MAILBOX ending in "/" (the user's own, or the [_GLOBAL] default) gets
// each message as one file in new/ (nothing left in tmp/), with its sender as a Return-Path
// header, the body's lines unquoted, private modes, the folders made when missing; a Maildir
// that is a symbolic link is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "delivery/local_delivery.h"
#include "platform/event.h"
#include "tests/support/support.h"

namespace {

using korvo_test::crlf;
using korvo_test::list_dir;
using korvo_test::MailTree;
using korvo_test::read_file;
using korvo_test::write_file;

class MaildirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::reset_event_layer();
        tree.load("NSD");
        body = tree.spool() + "/DBDY0001.GSC";
        write_file(body, crlf("Subject: hello\n\nFrom the start\nlast line"));
    }
    int deliver(const std::string& name) {
        return korvo::deliver_local(body, "<joe@far.test> SIZE=40", name);
    }
    MailTree tree{{"alice", "bob"}};
    std::string body;
};

TEST_F(MaildirTest, EachMessageIsOneFileInNewWithItsReturnPath) {
    const std::string own = tree.root() + "/alice-mail";
    tree.ini("alice", "MAILBOX", (own + "/").c_str());
    tree.ini("_GLOBAL", "MAILBOX", "Maildir/");
    struct Case {
        const char* name;
        std::string maildir;
    } cases[] = {{"alice", own}, {"bob", tree.user_dir("bob") + "/Maildir"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(deliver(c.name), korvo::local_delivered);
        ASSERT_EQ(deliver(c.name), korvo::local_delivered);
        const auto names = list_dir(c.maildir + "/new");
        ASSERT_EQ(names.size(), 2u);
        EXPECT_NE(names[0], names[1]);
        for (const auto& name : names) {
            EXPECT_EQ(read_file(c.maildir + "/new/" + name),
                      "Return-Path: <joe@far.test>\nSubject: hello\n\nFrom the start\nlast line\n");
            struct stat st {};
            ASSERT_EQ(::stat((c.maildir + "/new/" + name).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
        EXPECT_EQ(list_dir(c.maildir), (std::vector<std::string>{"cur", "new", "tmp"}));
        EXPECT_EQ(list_dir(c.maildir + "/tmp"), std::vector<std::string>{});
    }
    // Named mailboxes stay mbox files.
    ASSERT_EQ(deliver("bob-work"), korvo::local_delivered);
    EXPECT_TRUE(read_file(tree.user_dir("bob") + "/work.mbx").starts_with("From <joe@far.test> "));
}

TEST_F(MaildirTest, AMaildirThatIsASymbolicLinkIsRefused) {
    const std::string elsewhere = tree.root() + "/elsewhere";
    std::filesystem::create_directories(elsewhere + "/new");
    std::filesystem::create_directory_symlink(elsewhere, tree.user_dir("alice") + "/Maildir");
    tree.ini("_GLOBAL", "MAILBOX", "Maildir/");
    EXPECT_EQ(deliver("alice"), korvo::local_failed);
    EXPECT_EQ(list_dir(elsewhere), std::vector<std::string>{"new"});
    EXPECT_EQ(list_dir(elsewhere + "/new"), std::vector<std::string>{});
    EXPECT_NE(read_file(tree.syslog()).find("Too many levels of symbolic links"),
              std::string::npos);
}

}  // namespace
