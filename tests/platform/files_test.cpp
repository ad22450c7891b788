// DOS paths, text-mode files, directory search and program start, on a temporary tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/file_store.h"
#include "platform/file_store_internal.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/process.h"
#include "temp_windir.h"
#include "tests/support/support.h"

namespace {

using korvo_test::TempWindir;
namespace fs = std::filesystem;

TEST(DosPath, MapsDrivesSeparatorsAndCase) {
    TempWindir dir;
    fs::create_directories(dir.file("drive_c/MAIL/Spool"));
    fs::create_directories(dir.file("elsewhere"));
    ::setenv("KORVO_DRIVE_D", dir.file("elsewhere").c_str(), 1);
    struct Case {
        std::string dos;
        std::string host;
    } cases[] = {
        {"C:\\MAIL\\SPOOL\\QHDR1A2B.GSC", dir.file("drive_c/MAIL/Spool/QHDR1A2B.GSC")},
        {"c:/mail/spool", dir.file("drive_c/MAIL/Spool")},
        {"\\mail\\spool\\x", dir.file("drive_c/MAIL/Spool/x")},  // root of drive C
        {"D:\\a.txt", dir.file("elsewhere/a.txt")},              // KORVO_DRIVE_D
        {dir.file("drive_c") + "\\mail\\SPOOL", dir.file("drive_c/MAIL/Spool")},
        {"E:\\x", dir.file("drive_e/x")},  // an unset drive lives in the Windows directory
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dos);
        EXPECT_EQ(plat::host_path(c.dos), c.host);
    }
    ::unsetenv("KORVO_DRIVE_D");
    // A new file keeps the case it was given; an existing one is found without case.
    auto f = plat::File::open("C:\\mail\\spool\\New.TXT", "w");
    ASSERT_TRUE(f);
    f.reset();
    EXPECT_TRUE(fs::exists(dir.file("drive_c/MAIL/Spool/New.TXT")));
    EXPECT_TRUE(plat::file_exists("c:\\MAIL\\SPOOL\\new.txt"));
    EXPECT_TRUE(plat::remove_file("C:\\MAIL\\SPOOL\\NEW.TXT"));
    EXPECT_FALSE(plat::file_exists("C:\\MAIL\\SPOOL\\NEW.TXT"));

    // The remembered directories and listings follow the disk: a name another program adds
    // after our own create is found without case, and a directory that is replaced by one of
    // another case is mapped again.
    ASSERT_TRUE(plat::File::open("C:\\MAIL\\SPOOL\\OURS.TXT", "wx"));
    {
        std::FILE* other = std::fopen(dir.file("drive_c/MAIL/Spool/theirs.txt").c_str(), "w");
        std::fclose(other);
    }
    EXPECT_EQ(plat::host_path("C:\\MAIL\\SPOOL\\THEIRS.TXT"),
              dir.file("drive_c/MAIL/Spool/theirs.txt"));
    fs::rename(dir.file("drive_c/MAIL/Spool"), dir.file("drive_c/MAIL/old"));
    fs::create_directories(dir.file("drive_c/MAIL/spool"));
    EXPECT_EQ(plat::host_path("C:\\MAIL\\SPOOL\\QX.SMD"), dir.file("drive_c/MAIL/spool/QX.SMD"));
}

TEST(DosPath, OurRemovesAndRenamesKeepTheRememberedListingRight) {
    TempWindir dir;
    fs::create_directories(dir.file("drive_c/SPOOL"));
    auto make = [&](const char* name) {
        std::fclose(std::fopen(dir.file(std::string("drive_c/SPOOL/") + name).c_str(), "w"));
    };
    make("Gone.TXT");
    make("Old.TXT");
    // A lookup in another case reads the listing; then our own changes keep it current.
    EXPECT_EQ(plat::host_path("C:\\SPOOL\\gone.txt"), dir.file("drive_c/SPOOL/Gone.TXT"));
    ASSERT_TRUE(plat::remove_file("C:\\SPOOL\\GONE.TXT"));
    ASSERT_TRUE(plat::rename_file("C:\\SPOOL\\OLD.TXT", "C:\\SPOOL\\New.TXT"));
    EXPECT_EQ(plat::host_path("C:\\SPOOL\\gone.txt"), dir.file("drive_c/SPOOL/gone.txt"));
    EXPECT_EQ(plat::host_path("C:\\SPOOL\\old.txt"), dir.file("drive_c/SPOOL/old.txt"));
    EXPECT_EQ(plat::host_path("C:\\SPOOL\\NEW.txt"), dir.file("drive_c/SPOOL/New.TXT"));
    // A name another program adds between our changes is still found without case.
    make("Theirs.TXT");
    ASSERT_TRUE(plat::remove_file("C:\\SPOOL\\NEW.TXT"));
    ASSERT_TRUE(plat::File::open("C:\\SPOOL\\OURS.TXT", "wbn"));
    EXPECT_EQ(plat::host_path("C:\\SPOOL\\theirs.txt"), dir.file("drive_c/SPOOL/Theirs.TXT"));
    EXPECT_EQ(plat::host_path("C:\\SPOOL\\ours.txt"), dir.file("drive_c/SPOOL/OURS.TXT"));
    // An exclusive create takes the name as written.
    ASSERT_TRUE(plat::File::open("C:\\SPOOL\\_LOCK.~MD", "wx"));
    EXPECT_TRUE(fs::exists(dir.file("drive_c/SPOOL/_LOCK.~MD")));
}

TEST(DosPath, NamesTheProgramsMakeUpAreTakenAsWritten) {
    TempWindir dir;
    fs::create_directories(dir.file("drive_c/SPOOL"));
    std::fclose(std::fopen(dir.file("drive_c/SPOOL/q1.smd").c_str(), "w"));
    EXPECT_TRUE(plat::file_exists("C:\\SPOOL\\Q1.SMD"));  // any name: found without case
    EXPECT_FALSE(plat::file_exists_as_written("C:\\SPOOL\\Q1.SMD"));
    EXPECT_TRUE(plat::file_exists_as_written("C:\\SPOOL\\q1.smd"));
    // Created, written whole and renamed to under the name given, beside the other spelling;
    // the listing read for the lookup above still finds each of them without case.
    ASSERT_TRUE(plat::File::open("C:\\SPOOL\\~Q1.SMD", "wbn"));
    ASSERT_TRUE(plat::create_file_whole("C:\\SPOOL\\_1.~MD", "lock", true));
    ASSERT_TRUE(plat::rename_to_own_name("C:\\SPOOL\\~Q1.SMD", "C:\\SPOOL\\Q1.SMD"));
    EXPECT_TRUE(fs::exists(dir.file("drive_c/SPOOL/Q1.SMD")));
    EXPECT_TRUE(fs::exists(dir.file("drive_c/SPOOL/q1.smd")));
    EXPECT_FALSE(fs::exists(dir.file("drive_c/SPOOL/~Q1.SMD")));
    EXPECT_EQ(plat::host_path("C:\\SPOOL\\_1.~md"), dir.file("drive_c/SPOOL/_1.~MD"));
}

// Files made ahead without a name: one is never seen in its directory; an exclusive create
// links one in, with what is written through it and the mode bits of a create of its own;
// a name that exists still makes the create fail and keeps its file.
TEST(UnnamedFiles, AnExclusiveCreateLinksOneInAndAnExistingNameStillFailsIt) {
    TempWindir dir;
    fs::create_directories(dir.file("drive_c/SPOOL"));
    const std::string spool = plat::host_path("C:\\SPOOL");
    auto text_of = [&](const char* name) {
        return korvo_test::read_file(dir.file(std::string("drive_c/SPOOL/") + name));
    };
    auto bits_of = [&](const char* name) {
        struct stat st {};
        ::stat(dir.file(std::string("drive_c/SPOOL/") + name).c_str(), &st);
        return st.st_mode & 0777;
    };
    const mode_t mask = ::umask(0);
    ::umask(mask);

    plat::keep_files_ahead(spool, 4);
    auto take_one = [&](mode_t mode) {
        std::optional<plat::ReadyFile> file;
        korvo_test::wait_until(
            [&] { return (file = plat::take_ready_file(spool, mode)).has_value(); });
        EXPECT_TRUE(file && file->path.empty());  // nothing is given here: made unnamed
        return file ? file->fd : -1;
    };
    const int read_only =
        take_one(plat::kPrivateReadOnlyMode);  // both kinds are ready from here on
    ASSERT_GE(read_only, 0);
    ::close(read_only);
    const int fd = take_one(plat::kPrivateFileMode);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fs::is_empty(dir.file("drive_c/SPOOL")));
    ASSERT_EQ(::write(fd, "made ahead", 10), 10);
    ASSERT_TRUE(plat::link_unnamed_file(fd, dir.file("drive_c/SPOOL/AHEAD.TXT")));
    EXPECT_FALSE(plat::link_unnamed_file(fd, dir.file("drive_c/SPOOL/AHEAD.TXT")));
    ::close(fd);
    EXPECT_EQ(text_of("AHEAD.TXT"), "made ahead");

    auto body = plat::create_file("C:\\SPOOL\\D1.SMD", "wb");
    ASSERT_TRUE(body);
    ASSERT_TRUE(body->write("body"));
    ASSERT_TRUE(body->close());
    EXPECT_FALSE(plat::create_file("C:\\SPOOL\\D1.SMD", "wb"));
    ASSERT_TRUE(plat::create_file_whole("C:\\SPOOL\\_1.~MD", "lock", true));
    EXPECT_FALSE(plat::create_file_whole("C:\\SPOOL\\_1.~MD", "other", true));
    EXPECT_EQ(text_of("D1.SMD"), "body");
    EXPECT_EQ(text_of("_1.~MD"), "lock");
    EXPECT_EQ(bits_of("D1.SMD"), 0600u & ~mask);
    EXPECT_EQ(bits_of("_1.~MD"), 0400u & ~mask);
    EXPECT_EQ(korvo_test::list_dir(dir.file("drive_c/SPOOL")),
              (std::vector<std::string>{"AHEAD.TXT", "D1.SMD", "_1.~MD"}));
    plat::keep_files_ahead(spool, 0);
}

// A file written whole before its name: a try on a name that exists fails and keeps the
// file, so the same file takes the name once it is free; one never named leaves nothing.
TEST(WholeFile, ATryOnATakenNameKeepsTheFileForTheNext) {
    TempWindir dir;
    fs::create_directories(dir.file("drive_c/SPOOL"));
    const std::string lock = dir.file("drive_c/SPOOL/_1.~MD");
    std::fclose(std::fopen(lock.c_str(), "w"));
    {
        plat::WholeFile never("C:\\SPOOL\\_2.~MD", "unused", true);
        plat::WholeFile file("C:\\SPOOL\\_1.~MD", "ours", true);
        EXPECT_FALSE(file.name());
        EXPECT_FALSE(file.name());
        fs::remove(lock);
        ASSERT_TRUE(file.name());
        EXPECT_FALSE(file.name());  // named once
    }
    EXPECT_EQ(korvo_test::read_file(lock), "ours");
    EXPECT_EQ(korvo_test::list_dir(dir.file("drive_c/SPOOL")), std::vector<std::string>{"_1.~MD"});
}

// A lock file done with is moved aside and becomes the next one: the same file, holding
// exactly the new bytes, with a lock's mode bits. A try on a taken name gives it back; a name
// that another file took meanwhile is left alone; files an ended process kept are removed
// when keeping starts, those of a running one stay.
TEST(SpentFiles, AReleasedFileBecomesTheNextAndNoOtherFileIsTouched) {
    TempWindir dir;
    fs::create_directories(dir.file("drive_c/SPOOL"));
    const std::string kept = dir.file("drive_c/SPOOL/.kept");
    fs::create_directories(kept);
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string of_gone = std::to_string(gone) + "-1";
    std::fclose(std::fopen((kept + "/" + of_gone).c_str(), "w"));
    std::fclose(std::fopen((kept + "/1-1").c_str(), "w"));  // the first process runs
    ASSERT_TRUE(plat::keep_spent_files(kept));
    EXPECT_EQ(korvo_test::list_dir(kept), std::vector<std::string>{"1-1"});

    const std::string spool = dir.file("drive_c/SPOOL/");
    const mode_t mask = ::umask(0);
    ::umask(mask);
    plat::WholeFile first("C:\\SPOOL\\_1.~MD", "the first lock, longer than the next", true);
    ASSERT_TRUE(first.name());
    const auto id = plat::file_id("C:\\SPOOL\\_1.~MD");
    plat::retire_file("C:\\SPOOL\\_1.~MD", first.take_descriptor());
    EXPECT_FALSE(fs::exists(spool + "_1.~MD"));
    EXPECT_EQ(korvo_test::list_dir(kept).size(), 2u);

    std::fclose(std::fopen((spool + "_3.~MD").c_str(), "w"));
    {
        plat::WholeFile blocked("C:\\SPOOL\\_3.~MD", "blocked", true);
        EXPECT_FALSE(blocked.name());
    }
    EXPECT_EQ(korvo_test::read_file(spool + "_3.~MD"), "");
    EXPECT_EQ(korvo_test::list_dir(kept).size(), 2u);

    ASSERT_TRUE(plat::create_file_whole("C:\\SPOOL\\_2.~MD", "the second", true));
    EXPECT_EQ(plat::file_id("C:\\SPOOL\\_2.~MD"), id);
    EXPECT_EQ(korvo_test::read_file(spool + "_2.~MD"), "the second");
    struct stat st {};
    ::stat((spool + "_2.~MD").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0400u & ~mask);
    EXPECT_EQ(korvo_test::list_dir(kept), std::vector<std::string>{"1-1"});

    plat::WholeFile third("C:\\SPOOL\\_4.~MD", "third", true);
    ASSERT_TRUE(third.name());
    const int fd = third.take_descriptor();
    fs::remove(spool + "_4.~MD");
    korvo_test::write_file(spool + "_4.~MD", "another program's");
    plat::retire_file("C:\\SPOOL\\_4.~MD", fd);
    EXPECT_EQ(korvo_test::read_file(spool + "_4.~MD"), "another program's");
    EXPECT_EQ(korvo_test::list_dir(kept), std::vector<std::string>{"1-1"});
}

// A finished file given for reuse becomes a new spool file: the same inode, holding only what
// is written then, once a flush has made it so (before any sync), whether it is written from
// its start or appended to. One with another name still
// (a hard link) is refused, and that other name keeps its bytes.
TEST(SpentFiles, AGivenFileBecomesANewSpoolFileAndALinkedOneIsLeftAlone) {
    TempWindir dir;
    fs::create_directories(dir.file("drive_c/SPOOL"));
    const std::string spool = dir.file("drive_c/SPOOL/");
    const std::string kept = spool + ".kept";
    ASSERT_TRUE(plat::keep_spent_files(kept));
    plat::give_spent_files(true);
    const mode_t mask = ::umask(0);
    ::umask(mask);

    korvo_test::write_file(spool + "D1.SMD", "the body of a delivered message");
    korvo_test::write_file(spool + "Q1.SMD", "an entry, delivered");
    for (const char* name : {"D1.SMD", "Q1.SMD"})  // as the programs make spool files
        ::chmod((spool + name).c_str(), plat::kPrivateFileMode);
    const auto body_id = plat::file_id("C:\\SPOOL\\D1.SMD");
    const auto entry_id = plat::file_id("C:\\SPOOL\\Q1.SMD");
    ASSERT_TRUE(plat::retire_file("C:\\SPOOL\\D1.SMD"));
    ASSERT_TRUE(plat::retire_file("C:\\SPOOL\\Q1.SMD"));
    EXPECT_EQ(korvo_test::list_dir(spool), std::vector<std::string>{".kept"});

    // Files are made ahead by threads: the given ones come among unnamed ones, which are
    // removed here until a create is made of a given one.
    plat::keep_files_ahead(plat::host_path("C:\\SPOOL"), 2);
    std::vector<plat::FileId> given{*body_id, *entry_id};
    auto create_reused = [&](const char* name, const char* mode) {
        std::unique_ptr<plat::File> file;
        EXPECT_TRUE(korvo_test::wait_until([&] {
            file = plat::create_file(name, mode);
            const auto id = plat::file_id(name);
            const auto at = std::find(given.begin(), given.end(), id.value_or(plat::FileId{}));
            if (at != given.end()) return given.erase(at), true;
            if (file) (void)file->close();
            plat::remove_file(name);
            return false;
        }));
        return file;
    };
    auto written = create_reused("C:\\SPOOL\\D2.SMD", "wb");
    ASSERT_TRUE(written);
    ASSERT_TRUE(written->write("new"));
    ASSERT_TRUE(written->flush());
    EXPECT_EQ(korvo_test::read_file(spool + "D2.SMD"), "new");
    ASSERT_TRUE(written->write(" body"));
    ASSERT_TRUE(written->close());
    EXPECT_EQ(korvo_test::read_file(spool + "D2.SMD"), "new body");

    auto appended = create_reused("C:\\SPOOL\\Q2.SMD", "ab");
    ASSERT_TRUE(appended);
    ASSERT_TRUE(appended->write("Q"));
    ASSERT_TRUE(appended->close());
    EXPECT_EQ(korvo_test::read_file(spool + "Q2.SMD"), "Q");
    plat::keep_files_ahead(plat::host_path("C:\\SPOOL"), 0);

    // A claim of the linked one removes it from the directory and uses none of it.
    korvo_test::write_file(spool + "H1.SMD", "linked");
    ASSERT_EQ(::link((spool + "H1.SMD").c_str(), (spool + "H2.TXT").c_str()), 0);
    ASSERT_TRUE(plat::retire_file("C:\\SPOOL\\H1.SMD"));
    EXPECT_TRUE(korvo_test::wait_until([&] {
        EXPECT_FALSE(plat::claim_given_file(plat::kPrivateFileMode & ~mask));
        return korvo_test::list_dir(kept).empty();
    }));
    EXPECT_EQ(korvo_test::read_file(spool + "H2.TXT"), "linked");
}

TEST(TextFile, TranslatesLineEndsAndTakesCtrlZAsAByte) {
    TempWindir dir;
    const std::string path = dir.file("t.txt");
    {
        auto f = plat::File::open(path, "w");
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->write("one\ntwo\n"));
        EXPECT_TRUE(f->printf("%s-%d\n", "three", 3));
    }
    EXPECT_EQ(TempWindir::read(path), "one\r\ntwo\r\nthree-3\r\n");
    {
        auto f = plat::File::open(path, "a");
        EXPECT_TRUE(f->write("four\n"));
    }
    EXPECT_EQ(TempWindir::read(path), "one\r\ntwo\r\nthree-3\r\nfour\r\n");

    // Reading: CR LF and LF alone both end a line, a lone CR stays, a Ctrl-Z is a byte like
    // any other (the text goes on after it), and a long line comes back in fgets-sized pieces.
    TempWindir::write(path,
                      "ab\r\ncd\nlone\rcr\r\n0123456789\r\nafter\x1A"
                      "hidden\r\n");
    auto f = plat::File::open(path, "r");
    std::vector<std::string> pieces;
    std::string piece;
    while (f->gets(piece, 6))
        pieces.push_back(piece);
    EXPECT_EQ(pieces, (std::vector<std::string>{"ab\n", "cd\n", "lone\r", "cr\n", "01234", "56789",
                                                "\n", "after", "\x1Ahidd", "en\n"}));
    EXPECT_TRUE(f->eof());

    auto b = plat::File::open(path, "rb");
    char bytes[4];
    ASSERT_EQ(b->read(bytes, 4), 4);
    EXPECT_EQ(std::string(bytes, 4), "ab\r\n");
}

TEST(TextFile, ExclusiveAndReadOnlyCreation) {
    TempWindir dir;
    const std::string path = dir.file("_HDR1234.~SC");
    auto lock = plat::File::open(path, "wx", true);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->write("1\n"));
    ASSERT_TRUE(lock->close());
    EXPECT_FALSE(plat::File::open(path, "wx", true));  // exists: not created over
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    EXPECT_TRUE(plat::set_read_only(path, false));
    EXPECT_TRUE(plat::remove_file(path));

    // Made whole in one step: with its bytes as given, read-only, never over an existing one,
    // and no other file left in the directory.
    ASSERT_TRUE(plat::create_file_whole(path, "1\r\nwhole\r\n", true));
    EXPECT_FALSE(plat::create_file_whole(path, "2\r\n", true));
    EXPECT_EQ(TempWindir::read(path), "1\r\nwhole\r\n");
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("")))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"_HDR1234.~SC"});
}

TEST(FindFiles, MatchesDosPatternsWithoutCase) {
    TempWindir dir;
    fs::create_directories(dir.file("spool/qdir.d"));
    for (const char* name : {"QHDR0001.GSC", "q0050001.smd", "QNOEXT", "DBDY0001.GSC",
                             "_HDR0001.~SC", "SYSLOG.TXT", ".qhidden"})
        TempWindir::write(dir.file(std::string("spool/") + name), "x");
    plat::FindState find;
    std::vector<std::string> names;
    std::string name;
    for (bool ok = find.first(dir.file("spool") + "\\q*.*", name); ok; ok = find.next(name))
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"QHDR0001.GSC", "QNOEXT", "q0050001.smd"}));

    // A file removed during the walk is not returned.
    ASSERT_TRUE(find.first(dir.file("spool") + "\\Q*.*", name));
    EXPECT_EQ(name, "QHDR0001.GSC");
    fs::remove(dir.file("spool/QNOEXT"));
    ASSERT_TRUE(find.next(name));
    EXPECT_EQ(name, "q0050001.smd");
    EXPECT_FALSE(find.next(name));
    EXPECT_FALSE(find.first(dir.file("missing") + "\\*.*", name));
}

TEST(Process, CommandLineJoiningAndProgramStart) {
    char a0[] = "korvo1", a1[] = "-t", a2[] = "joe", a3[] = "-s", a4[] = "Hello world";
    char* argv[] = {a0, a1, a2, a3, a4};
    EXPECT_EQ(plat::command_line(5, argv, true), "-t joe -s \"Hello world\"");
    EXPECT_EQ(plat::command_line(5, argv, false), "-t joe -s Hello world");
    char* single[] = {a0, a4};
    EXPECT_EQ(plat::command_line(2, single, true), "Hello world");

    TempWindir dir;
    // A program found on PATH gets the rest of the line as one argument, exactly.
    const std::string script = dir.file("echoargs");
    TempWindir::write(script, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.out\"\n");
    ::chmod(script.c_str(), 0755);
    std::string old_path = ::getenv("PATH");
    ::setenv("PATH", (dir.path() + ":" + old_path).c_str(), 1);
    EXPECT_GT(plat::win_exec("ECHOARGS C:\\My Mail\\Q1.SMD", 7), 31);
    EXPECT_EQ(plat::win_exec("NO-SUCH-PROGRAM -qr", 7), 2);
    ::setenv("PATH", old_path.c_str(), 1);
    for (int i = 0; i < 5000 && !fs::exists(script + ".out"); ++i)
        ::usleep(1000);
    for (int i = 0; i < 5000 && TempWindir::read(script + ".out").empty(); ++i)
        ::usleep(1000);
    EXPECT_EQ(TempWindir::read(script + ".out"), "C:\\My Mail\\Q1.SMD|");
}

}  // namespace
