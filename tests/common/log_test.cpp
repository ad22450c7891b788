// The log: SYSLOG.TXT lines of both formats byte for byte, the cut at 255 characters, and
// which lines reach the file and the console under each program's rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "common/config.h"
#include "common/console.h"
#include "common/log.h"
#include "platform/process.h"
#include "tests/support/support.h"

namespace {

using korvo::console;
using korvo::Program;
using korvo::program_settings;
using korvo_test::MailTree;

// The line prefix for a time; month and day, hour and minute, owner left-justified in 5.
std::string prefix_at(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    // The text is month:day, hour:minute and the owner number padded to five columns with a space
    // after it, so 24 December at 10:00 with owner 1 gives "12:24 10:00 1     ". It has to match
    // the log's own prefix byte for byte, because expect_file compares whole lines.
    std::snprintf(buf, sizeof buf, "%02d:%02d %02d:%02d %-5u ", tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, plat::owner_number());
    return buf;
}

// The console and the program settings are globals shared by the whole test process, so each test
// starts with a cleared console and a mail tree of its own. Tests that log several independent
// cases must also empty the syslog between them, since expect_file compares the complete file.
class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree.load("NSD");
        korvo::console_clear();
        console.top = 0;
        console.visible_lines = 1000;  // no scroll message for the window-less tests
    }
    std::string syslog() { return korvo_test::read_file(tree.syslog()); }
    // The file holds exactly these lines (texts after the prefix), each with CR LF.
    void expect_file(const std::vector<std::string>& texts, const char* middle = "NSD-1 ") {
        std::string got = syslog();
        // The clock is read after the file, so the minute may have turned since the lines were
        // written; a second candidate one minute earlier covers that. Lines that straddle the turn
        // among themselves match neither candidate.
        std::time_t now = std::time(nullptr);
        std::string want_now, want_before;
        for (const std::string& t : texts) {
            want_now += prefix_at(now) + middle + t + "\r\n";
            want_before += prefix_at(now - 60) + middle + t + "\r\n";
        }
        EXPECT_TRUE(got == want_now || got == want_before) << got;
    }
    MailTree tree;
};

TEST_F(LogTest, LevelTaggedAndSourceTaggedLinesByteForByte) {
    // A level argument of 0 shows up in the file as "NSD-1 ", while log_tagged puts its own tag in
    // that place.
    korvo::log_line(0, "Using %s %u", "x", 7u);
    expect_file({"Using x 7"});
    korvo_test::write_file(tree.syslog(), "");
    korvo::log_tagged("LCK", "creating %s", "C:\\A\\_B.~MD");
    expect_file({"creating C:\\A\\_B.~MD"}, "LCK ");
}

TEST_F(LogTest, LinesFollowTheFileThatThePathNames) {
    // The file stays open between lines: a removed file, or one the server's rotation moved
    // away, is followed by a new file under the path.
    korvo::log_line(0, "one");
    // Here the file is removed without telling the log, so the next line has to notice by itself
    // that the path no longer names the open file. The rename below is followed by log_reopen
    // instead.
    std::remove(tree.syslog().c_str());
    korvo::log_line(0, "two");
    expect_file({"two"});
    const std::string moved = tree.syslog() + ".old";
    std::rename(tree.syslog().c_str(), moved.c_str());
    korvo::log_reopen();
    korvo::log_line(0, "three");
    expect_file({"three"});
    EXPECT_NE(korvo_test::read_file(moved).find("two"), std::string::npos);
}

// The limit counts the message alone, without the prefix: 300 characters become 255 in the file
// and on the console. The empty text still writes a prefix line to the file, so the file has two
// lines and the console one.
TEST_F(LogTest, LongMessageIsCutTo255AndEmptyTextStoresNoConsoleLine) {
    std::string long_text(300, 'a');
    korvo::log_line(0, "%s", long_text.c_str());
    korvo::log_text(0, "");
    expect_file({std::string(255, 'a'), ""});
    ASSERT_EQ(console.lines.size(), 1u);
    EXPECT_EQ(console.lines[0].size(), 255u);
}

TEST_F(LogTest, ControlCharactersAreShownAsEscapesSoOneLineIsOneEvent) {
    // An escape takes four characters. After 252 letters it would end at 256, so it is dropped
    // whole; after 251 it ends exactly at 255 and the "b" behind it is lost. Backslashes already
    // in the text are not doubled.
    struct Case {
        // These are std::string, not const char*, so that the case with a NUL keeps all six of its
        // bytes.
        std::string text, shown;
    } cases[] = {
        {"[4]<\"NOOP\r12:24 10:00 1     SMD-1 forged\"",
         "[4]<\"NOOP\\x0D12:24 10:00 1     SMD-1 forged\""},
        {"a\nb\r\n", "a\\x0Ab\\x0D\\x0A"},
        {"\x1b[2Jtab\there\x7f", "\\x1B[2Jtab\\x09here\\x7F"},
        {std::string("nul\0in", 6), "nul\\x00in"},
        {"C:\\MAIL\\SPOOL\\x41 \xe9", "C:\\MAIL\\SPOOL\\x41 \xe9"},
        // The cut at 255 characters never splits an escape.
        {std::string(252, 'a') + "\r", std::string(252, 'a')},
        {std::string(251, 'a') + "\rb", std::string(251, 'a') + "\\x0D"},
    };
    for (const Case& c : cases) {
        korvo_test::write_file(tree.syslog(), "");
        korvo::console_clear();
        korvo::log_text(0, c.text);
        expect_file({c.shown});
        ASSERT_EQ(console.lines.size(), 1u);
        EXPECT_EQ(console.lines[0], c.shown);
    }
    // Control characters that arrive through a format argument are escaped too, not just those in
    // a ready text.
    korvo_test::write_file(tree.syslog(), "");
    korvo::log_tagged("LCK", "creating %s", "a\rb");
    expect_file({"creating a\\x0Db"}, "LCK ");
}

TEST_F(LogTest, LevelAtOrAboveTheThresholdIsNotWritten) {
    // The last argument is the level, and it is also the number printed after "NSD-". Level 3 is
    // written and level 4 is not.
    korvo::log_file(1, "kept", 3);
    korvo::log_file(1, "dropped", 4);
    std::string got = syslog();
    EXPECT_NE(got.find("NSD-3 kept\r\n"), std::string::npos);
    EXPECT_EQ(got.find("dropped"), std::string::npos);
}

TEST_F(LogTest, UnwritableSyslogDropsTheFileLineButKeepsTheConsoleLine) {
    // A missing directory makes the open fail whatever rights the test runs with, which a
    // read-only file would not do for root.
    korvo::mail_config.syslog_path = tree.mail_dir() + "\\NOSUCHDIR\\SYSLOG.TXT";
    korvo::log_text(0, "still shown");
    ASSERT_EQ(console.lines.size(), 1u);
    EXPECT_EQ(console.lines[0], "still shown");
}

// Which of a few lines reach the file and the console in each program's settings.
TEST_F(LogTest, PerProgramRulesForDebugVerboseAndFilter) {
    struct Case {
        const char* name;
        Program program;
        bool debug, verbose, filter;
        const char* text;
        bool in_file, on_console;
    };
    // In these rows a bracketed line without debug is lost entirely for the agent, stays in the
    // file for the client, and stays on the console for the quiet server. With the filter on, the
    // file gets each line and only the console is thinned out.
    const Case cases[] = {
        {"agent debug off, [x]", Program::agent, false, true, false, "[x] found alias a", false,
         false},
        {"agent debug off, [X]", Program::agent, false, true, false, "[X] send error 1 != 2", false,
         false},
        {"agent debug on", Program::agent, true, true, false, "[x] found alias a", true, true},
        {"client debug off", Program::client, false, true, false, "[x] entry", true, false},
        {"client debug on", Program::client, true, true, false, "[x] entry", true, true},
        {"server quiet, [ line", Program::server, false, false, false, "[4] closing socket (4)",
         false, true},
        {"server quiet, plain", Program::server, false, false, false, "Using stack", true, true},
        {"server debug, [ line", Program::server, true, false, false, "[4] closing socket (4)",
         true, true},
        {"filter, rcpt", Program::server, false, true, true, "[4]<\"rcpt to:<a@b>\"", true, true},
        {"filter, mail", Program::server, false, true, true, "[4]<\"MAIL FROM:<a@b>\"", true, true},
        {"filter, async", Program::server, false, true, true, "[4] now async", true, false},
        {"filter, [E]", Program::server, false, true, true, "[E] Had an accept fail!", true, true},
        {"filter, capital E", Program::server, false, true, true, "Error x", true, true},
        {"filter, small e", Program::server, false, true, true, "error x", true, false},
    };
    for (const Case& c : cases) {
        korvo_test::write_file(tree.syslog(), "");
        korvo::console_clear();
        // All four settings are assigned for each row, so no row inherits a value from the one
        // before it.
        program_settings.program = c.program;
        program_settings.debug_mode = c.debug;
        program_settings.verbose_mode = c.verbose;
        program_settings.console_filter = c.filter;
        korvo::log_text(0, c.text);
        EXPECT_EQ(syslog().find(c.text) != std::string::npos, c.in_file) << c.name;
        EXPECT_EQ(console.lines.size(), c.on_console ? 1u : 0u) << c.name;
    }
}

TEST_F(LogTest, AFilePastTheSizeLimitMovesToItsBackupAndANewOneStarts) {
    // An existing backup must be replaced, neither blocking the move nor being appended to.
    korvo_test::write_file(tree.spool() + "/SYSLOG.BAK", "an older backup\r\n");
    korvo::log_set_size_limit(300);
    int logged = 0;
    // The loop ends when the syslog is gone, which relies on the move happening within the call
    // that passes the limit and on the new file waiting for the next line. With an owner number of
    // up to five digits a line here is 46 bytes, so six make 276 and the seventh reaches 322. The
    // test on 0 lets the first line through before any file exists, and 1000 bounds the loop if no
    // move happens.
    while ((std::filesystem::exists(tree.syslog()) || logged == 0) && logged < 1000)
        korvo::log_line(0, "line %d of a busy day", ++logged);
    korvo::log_line(0, "after the rotation");
    // The limit belongs to the log, not to the fixture, and would otherwise carry over into later
    // tests of the same process.
    korvo::log_set_size_limit(0);
    const std::string backup = korvo_test::read_file(tree.spool() + "/SYSLOG.BAK");
    // Whole lines went to the limit and a little past it; nothing of them is lost.
    EXPECT_GE(backup.size(), 300u);
    EXPECT_LT(backup.size(), 400u);
    EXPECT_EQ(backup.find("an older backup"), std::string::npos);
    for (int i = 1; i <= logged; ++i)
        EXPECT_NE(backup.find("line " + std::to_string(i) + " of"), std::string::npos) << i;
    expect_file({"after the rotation"});
}

TEST(LogBackup, TheBackupNameReplacesTheExtensionOfTheFileOnly) {
    // The name is cut at the first dot after the last separator, of either kind, so
    // "syslog.txt.old" becomes "syslog.BAK". Dots in directories do not count, and a name without
    // a dot just gains the extension.
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\MAIL\\SPOOL\\SYSLOG.TXT", "C:\\MAIL\\SPOOL\\SYSLOG.BAK"},
        {"C:\\MAIL.1\\SPOOL\\SYSLOG.TXT", "C:\\MAIL.1\\SPOOL\\SYSLOG.BAK"},
        {"/var/mail.d/syslog.txt.old", "/var/mail.d/syslog.BAK"},
        {"C:\\MAIL.1\\SYSLOG", "C:\\MAIL.1\\SYSLOG.BAK"},
    };
    for (const auto& [path, backup] : cases)
        EXPECT_EQ(korvo::log_backup_path(path), backup) << path;
}

}  // namespace
