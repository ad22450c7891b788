// The profile service against real INI files in a temporary Windows directory.
#include "platform/profile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "temp_windir.h"
#include "tests/support/faults.h"

namespace {

using korvo_test::TempWindir;

std::string read_key(const char* section, const char* key, const char* def, int size,
                     const std::string& file, int* count = nullptr) {
    std::string out;
    int n = plat::get_private_profile_string(section, key, def, out, size, file);
    if (count) *count = n;
    EXPECT_EQ(n, static_cast<int>(out.size()));
    return out;
}

TEST(Profile, ReadsWithWindowsSemantics) {
    TempWindir dir;
    TempWindir::write(dir.file("KORVO.INI"),
                      "; comment\r\n[_Global]\r\nMailDir = C:\\MAIL \r\nSPOOLDIR=\r\n"
                      "LONG=abcdefghij\r\nNUM=42x\r\nNEG=-7\r\nTEXT=abc\r\n");
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        int size;
        const char* expected;
    } cases[] = {
        {"_GLOBAL", "MAILDIR", "X", 80, "C:\\MAIL"},  // names without case, value trimmed
        {"_global", "spooldir", "DEF", 80, ""},       // present but empty: not the default
        {"_GLOBAL", "MISSING", "DEF", 80, "DEF"},     // missing: the default
        {"_GLOBAL", "MISSING", nullptr, 80, ""},      // missing, no default
        {"_NOSECTION", "MAILDIR", "D", 80, "D"},      // key of another section is not seen
        {"_GLOBAL", "LONG", nullptr, 5, "abcd"},      // cut to size - 1
        {"_GLOBAL", "LONG", nullptr, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(read_key(c.section, c.key, c.def, c.size, "KORVO.INI"), c.expected);
    }
    EXPECT_EQ(plat::get_private_profile_int("_GLOBAL", "NUM", 5, "KORVO.INI"), 42);
    EXPECT_EQ(plat::get_private_profile_int("_GLOBAL", "NEG", 5, "KORVO.INI"), -7);
    EXPECT_EQ(plat::get_private_profile_int("_GLOBAL", "TEXT", 5, "KORVO.INI"), 0);
    EXPECT_EQ(plat::get_private_profile_int("_GLOBAL", "NONE", 5, "KORVO.INI"), 5);
}

TEST(Profile, ListsSectionsAndKeysAndDeletesAWholeSection) {
    TempWindir dir;
    TempWindir::write(dir.file("KORVO.INI"),
                      "; top\r\n[_aliases]\r\nboss=alice\r\n; note\r\nStaff = x\\s.lst\r\n"
                      "[carol]\r\nMAILADDR=c@h\r\nFULLNAME=C\r\n\r\n[Dave]\r\nMAILADDR=d@h\r\n");
    EXPECT_EQ(plat::get_private_profile_sections("KORVO.INI"),
              (std::vector<std::string>{"_aliases", "carol", "Dave"}));
    EXPECT_EQ(plat::get_private_profile_keys("_ALIASES", "KORVO.INI"),
              (std::vector<std::string>{"boss", "Staff"}));
    EXPECT_TRUE(plat::get_private_profile_keys("nobody", "KORVO.INI").empty());
    // Dropping a section takes its lines up to the next section, nothing else.
    ASSERT_TRUE(plat::delete_private_profile_section("CAROL", "KORVO.INI"));
    EXPECT_EQ(TempWindir::read(dir.file("KORVO.INI")),
              "; top\r\n[_aliases]\r\nboss=alice\r\n; note\r\nStaff = x\\s.lst\r\n"
              "[Dave]\r\nMAILADDR=d@h\r\n");
    // A section written after a blank line goes with that line.
    ASSERT_TRUE(plat::write_private_profile_string("eve", "MAILADDR", "e@h", "KORVO.INI"));
    ASSERT_TRUE(plat::delete_private_profile_section("eve", "KORVO.INI"));
    ASSERT_TRUE(plat::delete_private_profile_section("missing", "KORVO.INI"));
    EXPECT_EQ(TempWindir::read(dir.file("KORVO.INI")),
              "; top\r\n[_aliases]\r\nboss=alice\r\n; note\r\nStaff = x\\s.lst\r\n"
              "[Dave]\r\nMAILADDR=d@h\r\n");
}

TEST(Profile, WritesCreateReplaceAndDeleteKeepingOtherLines) {
    TempWindir dir;
    const std::string file = dir.file("sub/MY.INI");
    std::filesystem::create_directories(dir.file("sub"));
    // Creating the file, a section and a key.
    ASSERT_TRUE(plat::write_private_profile_string("_SMTP", "TIMER", "30", file));
    EXPECT_EQ(TempWindir::read(file), "[_SMTP]\r\nTIMER=30\r\n");

    TempWindir::write(file, "; keep me\r\n[_SMTP]\r\nTIMER=30\r\nGATE=gw\r\n\r\n[joe]\r\nX=1\r\n");
    ASSERT_TRUE(plat::write_private_profile_string("_smtp", "timer", "5", file));
    ASSERT_TRUE(plat::write_private_profile_string("_SMTP", "DIRECT", "0", file));
    ASSERT_TRUE(plat::write_private_profile_string("_SMTP", "GATE", nullptr, file));
    ASSERT_TRUE(plat::write_private_profile_string("new", "K", "v", file));
    EXPECT_EQ(
        TempWindir::read(file),
        "; keep me\r\n[_SMTP]\r\nTIMER=5\r\nDIRECT=0\r\n\r\n[joe]\r\nX=1\r\n\r\n[new]\r\nK=v\r\n");
    EXPECT_EQ(read_key("_SMTP", "GATE", "none", 80, file), "none");
    // Deleting a key that is not there changes nothing and succeeds.
    EXPECT_TRUE(plat::write_private_profile_string("_SMTP", "ABSENT", nullptr, file));
}

TEST(Profile, NewTextIsOnDiskBeforeItReplacesTheFile) {
    TempWindir dir;
    const std::string file = dir.file("KORVO.INI");
    const std::string temp = file + ".new" + std::to_string(::getpid());
    TempWindir::write(file, "[_SMTP]\r\nTIMER=30\r\n");
    {
        korvo_test::FaultScope faults;
        ASSERT_TRUE(plat::write_private_profile_string("_SMTP", "TIMER", "5", file));
        std::string dir_path = dir.file("");
        dir_path.pop_back();  // the trailing "/"
        EXPECT_EQ(faults.events(),
                  (std::vector<std::string>{"fsync " + temp, "rename " + temp + " " + file,
                                            "fsync " + dir_path}));
    }
    // A sync that fails is a failed write: the old text stays and no temporary file is left.
    korvo_test::FaultScope faults;
    faults.fail_fsync(".new" + std::to_string(::getpid()));
    EXPECT_FALSE(plat::write_private_profile_string("_SMTP", "TIMER", "7", file));
    EXPECT_EQ(TempWindir::read(file), "[_SMTP]\r\nTIMER=5\r\n");
    EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST(Profile, SeesChangesMadeByOtherWriters) {
    TempWindir dir;
    const std::string file = dir.file("KORVO.INI");
    TempWindir::write(file, "[_GLOBAL]\r\nDEBUG=0\r\n");
    EXPECT_EQ(plat::get_private_profile_int("_GLOBAL", "DEBUG", 9, "KORVO.INI"), 0);
    // Another program replaces the file (a new inode, as its rename does).
    TempWindir::write(file + ".x", "[_GLOBAL]\nDEBUG=1\n");
    std::filesystem::rename(file + ".x", file);
    EXPECT_EQ(plat::get_private_profile_int("_GLOBAL", "DEBUG", 9, "KORVO.INI"), 1);
    std::filesystem::remove(file);
    EXPECT_EQ(plat::get_private_profile_int("_GLOBAL", "DEBUG", 9, "KORVO.INI"), 9);
}

TEST(Profile, ABatchSeesChangesMadeBeforeItAndItsWritesKeepOtherWriters) {
    TempWindir dir;
    const std::string file = dir.file("KORVO.INI");
    auto replace = [&](const std::string& text) {  // another program's write: a new inode
        TempWindir::write(file + ".x", text);
        std::filesystem::rename(file + ".x", file);
    };
    TempWindir::write(file, "[_GLOBAL]\r\nDEBUG=0\r\n");
    EXPECT_EQ(plat::get_private_profile_int("_GLOBAL", "DEBUG", 9, "KORVO.INI"), 0);
    replace("[_GLOBAL]\r\nDEBUG=1\r\n");
    {
        const plat::ProfileBatch unit;
        EXPECT_EQ(plat::get_private_profile_int("_GLOBAL", "DEBUG", 9, "KORVO.INI"), 1);
        // Changed again while the unit runs: a write edits the file as it is now, so the
        // other program's change is neither lost nor undone, and reads see the result.
        replace("[_GLOBAL]\r\nDEBUG=2\r\n");
        ASSERT_TRUE(plat::write_private_profile_string("_GLOBAL", "TZ", "+0100", "KORVO.INI"));
        EXPECT_EQ(TempWindir::read(file), "[_GLOBAL]\r\nDEBUG=2\r\nTZ=+0100\r\n");
        EXPECT_EQ(plat::get_private_profile_int("_GLOBAL", "DEBUG", 9, "KORVO.INI"), 2);
    }
    replace("[_GLOBAL]\r\nDEBUG=3\r\n");
    const plat::ProfileBatch next;
    EXPECT_EQ(plat::get_private_profile_int("_GLOBAL", "DEBUG", 9, "KORVO.INI"), 3);
}

TEST(Profile, BareNameIsTheWindowsDirectoryCopy) {
    TempWindir dir;
    TempWindir::write(dir.file("korvo.ini"), "[_GLOBAL]\nWHERE=windir\n");
    std::filesystem::create_directories(dir.file("cwd"));
    TempWindir::write(dir.file("cwd/KORVO.INI"), "[_GLOBAL]\nWHERE=cwd\n");
    std::string old = std::filesystem::current_path().string();
    ASSERT_EQ(::chdir(dir.file("cwd").c_str()), 0);
    // The bare name finds the Windows directory's copy (matched without case); a name with
    // a directory names that file.
    EXPECT_EQ(read_key("_GLOBAL", "WHERE", "", 80, "KORVO.INI"), "windir");
    EXPECT_EQ(read_key("_GLOBAL", "WHERE", "", 80, dir.file("cwd") + "\\KORVO.INI"), "cwd");
    ASSERT_EQ(::chdir(old.c_str()), 0);
}

}  // namespace
