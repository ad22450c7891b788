// load_config: which KORVO.INI is used, the derived and configured paths, the directories it
// creates, the USERS.SYS check and the settings the client and agent shells read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "common/config.h"
#include "platform/profile.h"
#include "platform/ui.h"
#include "tests/support/support.h"

namespace {

using korvo::mail_config;
using korvo::program_settings;
using korvo_test::MailTree;

TEST(LoadConfig, DerivesEveryPathFromMailDirAndCreatesTheDirectories) {
    MailTree tree;
    // Removed first, so that the directory found at the end can only have been made by the load.
    std::filesystem::remove_all(tree.spool());
    tree.load("NSD");
    const std::string m = tree.mail_dir();
    // The bare name, with no directory, is what remains when the current directory has no
    // KORVO.INI of its own.
    EXPECT_EQ(mail_config.ini_path, "KORVO.INI");
    EXPECT_EQ(mail_config.mail_dir, m);
    // Configured paths are joined with a backslash on every platform, while the test's own file
    // access uses the tree's native paths.
    EXPECT_EQ(mail_config.spool_dir, m + "\\SPOOL");
    EXPECT_EQ(mail_config.users_dir, m + "\\users");
    EXPECT_EQ(mail_config.cfg_dir, m + "\\CFG");
    EXPECT_EQ(mail_config.syslog_path, m + "\\SPOOL\\SYSLOG.TXT");
    EXPECT_EQ(mail_config.users_sys_path, m + "\\CFG\\USERS.SYS");
    EXPECT_EQ(mail_config.aliases_sys_path, m + "\\CFG\\ALIASES.SYS");
    EXPECT_TRUE(std::filesystem::is_directory(tree.spool()));
}

TEST(LoadConfig, ConfiguredDirectoriesAreTakenAsWrittenAndEmptyOnesFallBack) {
    MailTree tree;
    const std::string other = tree.root() + "/elsewhere/";
    std::filesystem::create_directories(other);
    tree.ini("_GLOBAL", "CFGDIR", other.c_str());  // ends in a separator
    // An empty value counts as a missing one and gives the path derived from MAILDIR.
    tree.ini("_GLOBAL", "SPOOLDIR", "");
    tree.load("NSD");
    EXPECT_EQ(mail_config.cfg_dir, other);
    EXPECT_EQ(mail_config.users_sys_path, other + "\\USERS.SYS");  // doubled separator kept
    EXPECT_EQ(mail_config.spool_dir, tree.mail_dir() + "\\SPOOL");
    EXPECT_EQ(mail_config.users_dir, tree.mail_dir() + "\\users");
}

TEST(LoadConfig, EmptyMailDirGivesRootedPathsAndTagIsCutToThree) {
    MailTree tree;
    tree.ini("_GLOBAL", "MAILDIR", "");
    // Given outright, because with an empty MAILDIR the derived spool would be \SPOOL at the root,
    // outside the test's tree.
    tree.ini("_GLOBAL", "SPOOLDIR", tree.spool().c_str());
    // load_config is called directly here, so INI values cached earlier are dropped by hand first.
    plat::reset_profile_cache();
    korvo::load_config(0, "NSDXYZ");
    EXPECT_EQ(mail_config.mail_dir, "");
    EXPECT_EQ(mail_config.users_dir, "\\users");
    // A tag longer than three characters loses its tail, NSDXYZ becoming NSD; a shorter one is
    // kept without padding.
    EXPECT_EQ(mail_config.program_tag, "NSD");
    korvo::load_config(0, "G");
    EXPECT_EQ(mail_config.program_tag, "G");
}

TEST(LoadConfig, MissingUsersSysShowsTheStopBoxAndReturnsZero) {
    MailTree tree;
    // The missing file alone makes the load fail; the directory around it stays.
    std::filesystem::remove(tree.cfg_dir() + "/USERS.SYS");
    plat::headless::clear_scripts();
    plat::reset_profile_cache();
    EXPECT_EQ(korvo::load_config(0, "NSD"), 0);
    ASSERT_FALSE(plat::headless::message_boxes().empty());
    const auto& box = plat::headless::message_boxes().back();
    EXPECT_EQ(box.text, "YOU MUST RUN KORVOCFG AND REGISTER USERS!");
    EXPECT_EQ(box.caption, "KORVO");
    EXPECT_EQ(box.style, 0x10u);
    EXPECT_EQ(mail_config.spool_dir, tree.mail_dir() + "\\SPOOL");  // filled all the same

    // Once the file exists the same call succeeds, with no change to the INI.
    korvo_test::write_file(tree.cfg_dir() + "/USERS.SYS", "alice\r\n");
    EXPECT_EQ(korvo::load_config(0, "NSD"), 1);
}

TEST(LoadConfig, IniInTheCurrentDirectoryWinsOverTheWindowsDirectory) {
    MailTree tree;
    const std::string here = tree.root() + "/cwd";
    std::filesystem::create_directories(here);
    // The time zone is the marker that tells which file was read. MAILDIR still points into the
    // tree, so the load finds its users there.
    korvo_test::write_file(here + "/KORVO.INI",
                           "[_GLOBAL]\r\nMAILDIR=" + tree.mail_dir() + "\r\nTZ=CET\r\n");
    const auto old = std::filesystem::current_path();
    // The current directory belongs to the whole process, so it is put back right after the load,
    // before any check.
    std::filesystem::current_path(here);
    tree.load("NSD");
    std::filesystem::current_path(old);
    // Found in the current directory, the INI is kept with its full path, unlike the bare name in
    // the first test.
    EXPECT_EQ(mail_config.ini_path, here + "\\KORVO.INI");
    EXPECT_EQ(program_settings.time_zone, "CET");
}

// A missing or empty user id becomes root. Longer values are cut, the user id to 19 characters and
// the time zone to 9. For the agent only the number 1 turns debug on: "01" does, "2" does not.
TEST(ProgramSettings, UserIdTimeZoneAndDebugOfTheAgent) {
    struct Case {
        const char* userid;  // nullptr: key missing
        const char* tz;
        const char* debug;
        std::string want_user, want_tz;
        bool want_debug;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "root", "", false},  // no TZ: the machine's own offset
        {"", "", "1", "root", "", true},
        {"averyveryverylongusername", "LONGZONE1234", "2", "averyveryverylongus", "LONGZONE1",
         false},
        {"joe", "PST", "01", "joe", "PST", true},
    };
    for (const Case& c : cases) {
        // A new tree for each case, so that a key left out is really missing and not left over
        // from the case before.
        MailTree tree;
        tree.ini("_MAIL", "USERID", c.userid);
        tree.ini("_GLOBAL", "TZ", c.tz);
        tree.ini("_GLOBAL", "DEBUG", c.debug);
        tree.load("NSD");
        EXPECT_EQ(program_settings.user_id, c.want_user) << (c.userid ? c.userid : "(none)");
        EXPECT_EQ(program_settings.time_zone, c.want_tz);
        EXPECT_EQ(program_settings.debug_mode, c.want_debug) << (c.debug ? c.debug : "(none)");
    }
}

TEST(ProgramSettings, ServerTakesAnyNonZeroDebugAndReadsItsSwitches) {
    MailTree tree;
    // The same 2 leaves debug off under the agent's tag in the test above; under SMD any number
    // but zero turns it on.
    tree.ini("_GLOBAL", "DEBUG", "2");
    tree.ini("_GLOBAL", "VERBOSE", "0");
    tree.ini("_SMTP", "FILTER", "1");
    tree.load("SMD");
    EXPECT_EQ(program_settings.program, korvo::Program::server);
    EXPECT_TRUE(program_settings.debug_mode);
    EXPECT_FALSE(program_settings.verbose_mode);
    EXPECT_TRUE(program_settings.console_filter);
}

}  // namespace
