// Lookup of users, aliases and lists, and the envelope lines written for new messages, in the
// client's and the agent's forms.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/config.h"
#include "common/host.h"
#include "delivery/lookup.h"
#include "platform/file.h"
#include "tests/support/support.h"

namespace {

using korvo_test::crlf;
using korvo_test::MailTree;
using korvo_test::read_file;

// Turns address lists into queue-entry lines and looks up users and aliases, comparing what lands
// on disk with the exact bytes expected. Tests put aliases, lists or users in the mail tree, then
// call the lookup code. Text output goes through written(), which hands an operation a newly
// opened entry, closes it and reads it back; expanded() runs expand_address_list that way. The
// expansion tests run in the client's form until a test sets program_settings.program to agent,
// which changes how commas, host names and list paths are treated.
class LookupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree.load("GSC");
        korvo::local_host_name = "korvo.test";
        entry_path = tree.root() + "/entry";
    }
    // The lines an operation writes into a fresh queue entry, as on disk.
    std::string written(const std::function<void(plat::File&)>& write) {
        auto entry = plat::File::open(entry_path, "w");
        // A text that no case expects, so a failed open shows up even where the right output is
        // empty.
        if (!entry) return "<no entry>";
        write(*entry);
        // Closed before the read, so that lines still in a buffer are on disk when they are
        // compared.
        entry.reset();
        return read_file(entry_path);
    }
    std::string expanded(const std::string& list) {
        // The result is 1 even when nothing is written, as with an alias that leads back to
        // itself.
        return written([&](plat::File& f) { EXPECT_EQ(korvo::expand_address_list(f, list), 1); });
    }
    MailTree tree{{"alice", "bob"}};
    std::string entry_path;
};

TEST_F(LookupTest, EnvelopeLineKeepsOnlyTheBracketedAddress) {
    struct Case {
        const char* text;
        const char* line;
    } cases[] = {
        {"joe@far.test", "S<joe@far.test>\n"},
        {"Joe Bloggs <joe@far.test>", "S<joe@far.test>\n"},
        {"<joe@far.test> SIZE=12", "S<joe@far.test> SIZE=12\n"},
        {"joe@far.test\nX-Junk: 1", "S<joe@far.test>\n"},
        {"", ""},
        {"Nobody <", ""},
    };
    // Parameters after the closing bracket are kept, while text from a line break on is dropped,
    // so one text cannot add a second line to the entry. An empty text or an unclosed bracket
    // writes nothing and still counts as success.
    for (const auto& c : cases) {
        EXPECT_EQ(written([&](plat::File& f) {
                      EXPECT_TRUE(korvo::write_envelope_line(f, 'S', c.text));
                  }),
                  crlf(c.line))
            << c.text;
    }
}

TEST_F(LookupTest, ClientFormSplitsCleansAndResolvesLocalNames) {
    tree.alias("staff", "alice,bob");
    struct Case {
        const char* list;
        const char* lines;
    } cases[] = {
        {"Joe <joe@far.test>", "R<joe@far.test>\n"},
        {"joe@far.test (Joe Bloggs)", "R<joe@far.test>\n"},
        {"a@x.test, b@y.test", "R<a@x.test>\nR< b@y.test>\n"},
        {"\"Bloggs, Joe\" <joe@far.test>", "R<joe@far.test>\n"},
        {"staff@KORVO.TEST", "R<alice>\nR<bob>\n"},
        {"carol", "R<carol>\n"},
        {"a@x.test,,b@y.test", "R<a@x.test>\nR<b@y.test>\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expanded(c.list), crlf(c.lines)) << c.list;
}

TEST_F(LookupTest, AgentFormSplitsAtEveryCommaAndKeepsHostNames) {
    korvo::program_settings.program = korvo::Program::agent;
    tree.alias("staff", "alice,bob");
    // The quotes do not protect the comma: the first piece is "Bloggs with its opening quote, and
    // the second is reduced to its bracketed address.
    EXPECT_EQ(expanded("\"Bloggs, Joe\" <joe@far.test>"), crlf("R<\"Bloggs>\nR<joe@far.test>\n"));
    // With a host name the alias is not applied, though the host is this machine; the bare name on
    // the next line is expanded.
    EXPECT_EQ(expanded("staff@korvo.test"), crlf("R<staff@korvo.test>\n"));
    EXPECT_EQ(expanded("staff"), crlf("R<alice>\nR<bob>\n"));
}

TEST_F(LookupTest, ListFilesWriteTheirMembersAsTheyStand) {
    // The path is kept because the last two checks expand the file by its path instead of its
    // name. The empty member leaves no line either.
    const std::string list = tree.list("team", {"alice", "", "Bob Jones <bob@far.test>", "x"});
    tree.list("nested", {"team"});
    // "x" and its line break make 2 characters: too short to be a member.
    EXPECT_EQ(expanded("team"), crlf("R<alice>\nR<bob@far.test>\n"));
    // Members of a list are not expanded again.
    EXPECT_EQ(expanded("nested"), crlf("R<team>\n"));
    // The client takes a name that is itself a readable path as a list; the agent does not.
    EXPECT_EQ(expanded(list), crlf("R<alice>\nR<bob@far.test>\n"));
    korvo::program_settings.program = korvo::Program::agent;
    EXPECT_EQ(expanded(list), crlf("R<" + list + ">\n"));
}

TEST_F(LookupTest, AliasNamingNoReadableFileIsWrittenAsAName) {
    tree.alias("gone", "C:\\NOWHERE\\gone.lst");
    // The line carries the alias value, not the name gone that was asked for.
    EXPECT_EQ(expanded("gone"), crlf("R<C:\\NOWHERE\\gone.lst>\n"));
}

TEST_F(LookupTest, AliasLoopsStopWithAnErrorLine) {
    tree.alias("ping", "pong,carol");
    tree.alias("pong", "ping");
    tree.alias("self", "self,self,self,self,self,self,self,self");
    // Just the branch that comes back to ping is dropped: ping gives pong and carol, pong gives
    // ping again, and carol is still written.
    EXPECT_EQ(expanded("ping"), crlf("R<carol>\n"));
    // With eight references to itself, a stop by depth alone would multiply the work by eight at
    // each level.
    EXPECT_EQ(expanded("self"), "");
    const std::string log = read_file(tree.syslog());
    EXPECT_NE(log.find("[E] alias loop at ping"), std::string::npos);
    EXPECT_NE(log.find("[E] alias loop at self"), std::string::npos);

    // A deep chain without a loop stops at the depth limit.
    for (int i = 0; i < korvo::kAliasDepthLimit + 4; ++i) {
        tree.alias("d" + std::to_string(i), "d" + std::to_string(i + 1));
    }
    // The name at the end of the chain has no alias and would give a line if it were reached.
    EXPECT_EQ(expanded("d0"), "");
    // The log uses the same words as for a real loop. The search ends at "d", so it does not fix
    // the level at which the chain stops.
    EXPECT_NE(read_file(tree.syslog()).find("[E] alias loop at d"), std::string::npos);
}

TEST_F(LookupTest, UsersFileMatchesWholeNamesWithoutCase) {
    EXPECT_TRUE(korvo::is_registered_user("ALICE"));
    EXPECT_TRUE(korvo::is_registered_user("bob"));
    // A shorter name that begins a registered one, or a longer one that begins with it, must not
    // match.
    EXPECT_FALSE(korvo::is_registered_user("ali"));
    EXPECT_FALSE(korvo::is_registered_user("alice2"));
    EXPECT_FALSE(korvo::is_registered_user(""));
    // Without a users file, even a name that was never listed counts as registered.
    std::remove((tree.cfg_dir() + "/USERS.SYS").c_str());
    EXPECT_TRUE(korvo::is_registered_user("anyone"));
}

TEST_F(LookupTest, UsersFileChangesCountAtOnce) {
    const std::string users = tree.cfg_dir() + "/USERS.SYS";
    EXPECT_TRUE(korvo::is_registered_user("alice"));
    // Rewritten in place to the same size at once, then replaced by a rename: each change
    // is seen by the very next question.
    ASSERT_TRUE(korvo_test::write_file(users, "carol\r\nbob\r\n"));
    // alice and carol both have five letters, so the size gives no hint of the change; an answer
    // remembered by size and file time could be stale.
    EXPECT_FALSE(korvo::is_registered_user("alice"));
    EXPECT_TRUE(korvo::is_registered_user("carol"));
    ASSERT_TRUE(korvo_test::write_file(users + ".new", "alice\r\nbob\r\n"));
    ASSERT_EQ(std::rename((users + ".new").c_str(), users.c_str()), 0);
    EXPECT_TRUE(korvo::is_registered_user("alice"));
    EXPECT_FALSE(korvo::is_registered_user("carol"));
}

TEST_F(LookupTest, AliasValuesAreCutToTheReadersSize) {
    tree.alias("long", std::string(200, 'a'));
    std::string value;
    ASSERT_TRUE(korvo::find_alias("LONG", korvo::kLocalAliasSize, value));
    // The size passed in is one more than the longest value returned, so the 200 letters are cut
    // to kLocalAliasSize - 1.
    EXPECT_EQ(value.size(), static_cast<std::size_t>(korvo::kLocalAliasSize - 1));
    tree.alias("empty", "");
    // An alias with an empty value is reported as not found, just like a missing one.
    EXPECT_FALSE(korvo::find_alias("empty", korvo::kLocalAliasSize, value));
    EXPECT_FALSE(korvo::find_alias("nobody", korvo::kLocalAliasSize, value));
}

}  // namespace
