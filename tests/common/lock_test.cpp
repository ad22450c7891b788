// Lock files: the derived names, the file's content, the slot order, the stale rules (age, an
// ended owner) and the wait, the atomic break, and release. The wait is bounded (1000 short
// polls), so a held lock fails quickly.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <filesystem>

#include <ctime>
#include <sstream>
#include <string>

#include "common/config.h"
#include "common/lock.h"
#include "common/spool_pair.h"
#include "common/spool_store.h"
#include "platform/event.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/support/faults.h"
#include "tests/support/support.h"

namespace {

using korvo::lock_acquire;
using korvo::lock_file_name;
using korvo::lock_release;
using korvo_test::MailTree;

TEST(LockFileName, DerivedNames) {
    struct Case {
        const char* path;
        const char* want;
    };
    const Case cases[] = {
        {"C:\\MAIL\\SPOOL\\Q0050A1B.SMD", "C:\\MAIL\\SPOOL\\_0050A1B.~MD"},
        {"C:\\MAIL\\SPOOL\\D0050A1B.SMD", "C:\\MAIL\\SPOOL\\D0050A1B.~MD"},
        {"C:\\MAIL\\users\\joe\\joe.mbx", "C:\\MAIL\\users\\joe\\joe.~bx"},
        {"C:\\MAIL\\users\\joe\\INBOX", "C:\\MAIL\\users\\joe\\INBOX.lck"},
        {"C:\\MAIL\\users\\joe\\mail.text", "C:\\MAIL\\users\\joe\\mail.text.l"},
        {"C:\\SPOOL.DIR\\qhdr1234", "C:\\SPOOL.DIR\\_hdr1234.l"},
        {"/var/spool/korvo/q1", "/var/spool/korvo/_1.lck"},
        {"qfile.x", "qfile.~"},  // no separator: the q stays
        // A short extension on a directory stays with the directory; the lock sits beside
        // the file, not in a directory of another name.
        {"C:\\A.B\\q1", "C:\\A.B\\_1.l"},
        {"C:\\MAIL\\box.", "C:\\MAIL\\box.~"},  // never the file's own name
    };
    for (const Case& c : cases)
        EXPECT_EQ(lock_file_name(c.path), c.want) << c.path;
}

class LockTest : public ::testing::Test {
  protected:
    void SetUp() override { tree.load("NSD"); }
    void TearDown() override { lock_release(0); }
    std::string spool_file(const std::string& name) { return tree.spool_dos() + "\\" + name; }
    std::string host(const std::string& dos) { return plat::host_path(dos); }
    void age_file(const std::string& dos, long seconds) {
        struct utimbuf t;
        t.actime = t.modtime = std::time(nullptr) - seconds;
        ::utime(host(dos).c_str(), &t);
    }
    MailTree tree;
};

TEST_F(LockTest, LockFileHoldsOwnerPathTimeAndProcessAndIsReadOnly) {
    const std::string path = spool_file("QHDR0001.GSC");
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(lock_acquire(4242, path), 19);
    const std::string lock = host(spool_file("_HDR0001.~SC"));
    std::string text = korvo_test::read_file(lock);
    char when[32];
    ctime_r(&before, when);
    const std::string process = plat::process_identity() + "\r\n";
    std::string want = "4242\r\n" + path + "\r\n" + when;
    want.insert(want.size() - 1, "\r");
    std::time_t after = before + 1;
    ctime_r(&after, when);
    std::string want_later = "4242\r\n" + path + "\r\n" + when;
    want_later.insert(want_later.size() - 1, "\r");
    EXPECT_TRUE(text == want + process || text == want_later + process) << text;
    EXPECT_EQ(plat::process_state(plat::process_identity()), plat::ProcessState::running);
    struct stat st;
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    std::string log = korvo_test::read_file(tree.syslog());
    EXPECT_NE(log.find(" LCK creating " + spool_file("_HDR0001.~SC") + "\r\n"), std::string::npos);
}

// Where released lock files are kept for reuse, a later lock holds its own lines and its
// notes and nothing of the longer lock the file was before, stays read-only, and goes from
// the spool when released.
TEST_F(LockTest, AReusedLockFileHoldsOnlyItsOwnLinesAndNotes) {
    ASSERT_TRUE(korvo::keep_spent_spool_files(tree.spool_dos()));
    const int first = lock_acquire(7, spool_file("QLONGER1.SMD") + std::string(40, 'x'));
    ASSERT_NE(first, 0);
    ASSERT_TRUE(korvo::lock_note(first, "a note of the first lock, as long as it gets"));
    lock_release(first);
    const int second = lock_acquire(8, spool_file("Q2.SMD"));
    ASSERT_NE(second, 0);
    const std::string lock = host(spool_file("_2.~MD"));
    const std::string lines = korvo_test::read_file(lock);
    EXPECT_TRUE(lines.starts_with("8\r\n" + spool_file("Q2.SMD") + "\r\n")) << lines;
    EXPECT_TRUE(lines.ends_with(plat::process_identity() + "\r\n")) << lines;
    ASSERT_TRUE(korvo::lock_note(second, "mailbox length 12"));
    EXPECT_EQ(korvo_test::read_file(lock), lines + "mailbox length 12\r\n");
    struct stat st;
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    lock_release(second);
    EXPECT_FALSE(std::filesystem::exists(lock));
}

TEST_F(LockTest, SlotsAreTakenFromTheTopAndReleasedOneOrAll) {
    EXPECT_EQ(lock_acquire(1, spool_file("QA.SMD")), 19);
    EXPECT_EQ(lock_acquire(1, spool_file("QB.SMD")), 18);
    lock_release(19);
    EXPECT_FALSE(korvo_test::exists(host(spool_file("_A.~MD"))));
    EXPECT_TRUE(korvo_test::exists(host(spool_file("_B.~MD"))));
    EXPECT_EQ(lock_acquire(1, spool_file("QC.SMD")), 19);  // the freed slot is the top one
    lock_release(0);
    EXPECT_FALSE(korvo_test::exists(host(spool_file("_B.~MD"))));
    EXPECT_FALSE(korvo_test::exists(host(spool_file("_C.~MD"))));
    std::string log = korvo_test::read_file(tree.syslog());
    EXPECT_NE(log.find(" LCK Removing " + spool_file("_C.~MD")), std::string::npos);
}

TEST_F(LockTest, AllNineteenSlotsInUseFailsWithoutALogLine) {
    for (int i = 0; i < korvo::kLockSlots; ++i)
        ASSERT_EQ(lock_acquire(1, spool_file("Q" + std::to_string(i) + ".SMD")), 19 - i);
    const auto size_before = korvo_test::read_file(tree.syslog()).size();
    EXPECT_EQ(lock_acquire(1, spool_file("QX.SMD")), 0);
    EXPECT_EQ(korvo_test::read_file(tree.syslog()).size(), size_before);
}

TEST_F(LockTest, ReleaseOfNothingDoesNothing) {
    lock_release(0);
    lock_release(7);
    EXPECT_FALSE(korvo_test::exists(tree.syslog()));
}

TEST_F(LockTest, HeldLockWaitsThenFailsAndTheAgeRuleDecides) {
    struct Case {
        long age;  // seconds the foreign lock file is older than now
        bool removed;
    };
    // 3600 s old stays; older is removed; a time stamp in the future is never stale.
    const Case cases[] = {{3600 - 2, false}, {3600 + 5, true}, {-500, false}};
    for (const Case& c : cases) {
        const std::string path = spool_file("Q1234567.SMD");
        const std::string lock = spool_file("_1234567.~MD");
        korvo_test::write_file(host(lock), "99\r\n");
        ::chmod(host(lock).c_str(), 0444);
        age_file(lock, c.age);
        int slot = lock_acquire(1, path);
        std::string log = korvo_test::read_file(tree.syslog());
        if (c.removed) {
            EXPECT_EQ(slot, 19) << c.age;
            EXPECT_NE(log.find("LCK Removing old lock file " + lock), std::string::npos);
            EXPECT_EQ(korvo_test::read_file(host(lock)).substr(0, 3), "1\r\n");
        } else {
            EXPECT_EQ(slot, 0) << c.age;
            EXPECT_NE(log.find("LCK New lock file " + lock + " not removed " +
                               std::to_string(static_cast<unsigned>(c.age))),
                      std::string::npos)
                << log;
            EXPECT_EQ(korvo_test::read_file(host(lock)), "99\r\n");
        }
        lock_release(0);
        ::chmod(host(lock).c_str(), 0644);
        plat::remove_file(lock);
        korvo_test::write_file(tree.syslog(), "");
    }
}

TEST_F(LockTest, APathTypedInAnotherCaseMeetsTheLockOfTheFileAsSpelledOnDisk) {
    const std::string entry = spool_file("Q2345678.SMD");
    korvo_test::write_file(host(entry), "S<a@b>\r\n");
    ASSERT_EQ(lock_acquire(1, entry), 19);
    std::string lower = spool_file("q2345678.smd");
    EXPECT_EQ(lock_acquire(1, lower), 0);  // the one lock file is taken: wait, then fail
    EXPECT_FALSE(std::filesystem::exists(host(tree.spool_dos()) + "/_2345678.~md"));
}

TEST_F(LockTest, LockOfAProcessThatHasEndedIsBrokenAtOnce) {
    // The fields of our own identity, to make identities of processes that are not there.
    const korvo_test::ProcessIdentity own = korvo_test::own_process_identity();
    const std::string &pid = own.pid, &start = own.start, &boot = own.boot, &host_name = own.host;
    struct Case {
        std::string identity;  // the lock file's fourth line
        bool broken;
    } cases[] = {
        {korvo_test::ended_process_identity(), true},                      // ended
        {pid + " 1" + start + " " + boot + " " + host_name, true},         // the id now of another
        {pid + " " + start + " 0" + boot + " " + host_name, true},         // before this boot
        {plat::process_identity(), false},                                 // still running
        {pid + " 1" + start + " " + boot + " other." + host_name, false},  // another host
        {"", false},                                                       // an older lock file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identity);
        const std::string lock = spool_file("_1234567.~MD");
        korvo_test::write_file(host(lock),
                               "99\r\nC:\\Q1234567.SMD\r\nThu Dec 24 10:00:00 2026\r\n" +
                                   (c.identity.empty() ? "" : c.identity + "\r\n"));
        const int slot = lock_acquire(1, spool_file("Q1234567.SMD"));
        if (c.broken) {
            EXPECT_EQ(slot, 19);
            // Broken though fresh: the ended owner, not the hour, decided.
            EXPECT_EQ(korvo_test::read_file(host(lock)).substr(0, 3), "1\r\n");
        } else {
            EXPECT_EQ(slot, 0);
            EXPECT_EQ(korvo_test::read_file(host(lock)).substr(0, 4), "99\r\n");
        }
        lock_release(0);
        plat::set_read_only(lock, false);
        plat::remove_file(lock);
        EXPECT_EQ(korvo_test::list_dir(tree.spool()), (std::vector<std::string>{"SYSLOG.TXT"}));
    }
}

TEST_F(LockTest, BreakingAStaleLockNeverRemovesAFreshOne) {
    // Just before our rename of the stale lock, another program breaks it and takes a fresh
    // lock of the same name: our rename moves the fresh one, which must go back untouched.
    const std::string lock = spool_file("_1234567.~MD");
    korvo_test::write_file(host(lock), "99\r\n");
    age_file(lock, korvo::kStaleLockSeconds + 10);
    const std::string fresh = "77\r\nfresh\r\n";
    korvo_test::FaultScope faults;
    bool raced = false;
    faults.before_rename([&](const std::string& from) {
        if (raced || from != host(lock)) return;
        raced = true;
        ::unlink(from.c_str());
        korvo_test::write_file(from, fresh);
    });
    EXPECT_EQ(lock_acquire(1, spool_file("Q1234567.SMD")), 0);
    EXPECT_TRUE(raced);
    EXPECT_EQ(korvo_test::read_file(host(lock)), fresh);
    EXPECT_EQ(korvo_test::list_dir(tree.spool()),
              (std::vector<std::string>{"SYSLOG.TXT", "_1234567.~MD"}));
}

TEST_F(LockTest, LockFileThatCannotBeCreatedFails) {
    const std::string path = tree.mail_dir() + "\\NODIR\\QX.SMD";
    EXPECT_EQ(lock_acquire(1, path), 0);
    std::string log = korvo_test::read_file(tree.syslog());
    EXPECT_NE(log.find("LCK Failed to create " + tree.mail_dir() + "\\NODIR\\_X.~MD"),
              std::string::npos);
    EXPECT_EQ(lock_acquire(1, spool_file("QY.SMD")), 19);  // the failed slot was freed
}

// The try never waits: a lock of another program (even a stale one) is left alone and
// answered 0 at once, without a failure line; a free one is taken like lock_acquire takes it.
TEST_F(LockTest, TryTakesAFreeLockAndPassesAHeldOneBy) {
    const std::string held = spool_file("_7654321.~MD");
    korvo_test::write_file(host(held), "99\r\n");
    age_file(held, 2 * korvo::kStaleLockSeconds);
    EXPECT_EQ(korvo::lock_try(1, spool_file("Q7654321.SMD")), 0);  // lock_acquire would break it
    EXPECT_EQ(korvo_test::read_file(host(held)), "99\r\n");
    EXPECT_EQ(korvo_test::read_file(tree.syslog()).find("Failed"), std::string::npos);
    EXPECT_EQ(korvo::lock_try(1, spool_file("Q1111111.SMD")), 19);
    EXPECT_EQ(korvo_test::read_file(host(spool_file("_1111111.~MD"))).substr(0, 3), "1\r\n");
    EXPECT_EQ(korvo::lock_try(1, tree.mail_dir() + "\\NODIR\\QX.SMD"), 0);
    EXPECT_NE(korvo_test::read_file(tree.syslog()).find("LCK Failed to create"), std::string::npos);
}

TEST_F(LockTest, ALockReleasedBetweenOurCreateAndOurLookIsTakenNotFailed) {
    // Another program takes and releases the same lock as fast as it can: our exclusive
    // create may fail on its file and find the file gone a moment later. That is a lock
    // released, never a failure.
    const std::string path = spool_file("QR.SMD");
    const std::string lock_host = host(lock_file_name(path));
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (;;) {
            int fd = ::open(lock_host.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0444);
            if (fd >= 0) {
                ::close(fd);
                ::unlink(lock_host.c_str());
            }
        }
    }
    int failures = 0;
    for (int i = 0; i < 300; ++i) {
        int slot = lock_acquire(1, path);
        if (slot == 0) ++failures;
        lock_release(slot);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(failures, 0) << korvo_test::read_file(tree.syslog());
}

TEST_F(LockTest, LockRemovedDuringTheWaitIsTaken) {
    const std::string lock = spool_file("_W.~MD");
    korvo_test::write_file(host(lock), "x");
    // The server's wait dispatches its messages: a timer removes the foreign lock.
    plat::reset_event_layer();
    plat::WindowSpec desc;
    desc.class_name = "KORVOTEST";
    desc.proc = [&](plat::HWND h, plat::UINT m, plat::WPARAM, plat::LPARAM) -> plat::LRESULT {
        if (m == plat::WM_TIMER) {
            plat::kill_timer(h, 1);
            plat::remove_file(lock);
        }
        return 0;
    };
    plat::HWND w = plat::create_window(desc);
    plat::set_timer(w, 1, 1);
    korvo::set_lock_wait_dispatches(true);
    int slot = lock_acquire(1, spool_file("QW.SMD"));
    korvo::set_lock_wait_dispatches(false);
    plat::reset_event_layer();
    EXPECT_EQ(slot, 19);
}

}  // namespace

namespace {

TEST_F(LockTest, HandlerInsideTheServersWaitFindsTheSlotTakenAndCannotFreeIt) {
    const std::string foreign = spool_file("_V.~MD");
    korvo_test::write_file(host(foreign), "other program\r\n");
    plat::reset_event_layer();
    int nested_slot = -1;
    plat::WindowSpec desc;
    desc.class_name = "KORVOTEST";
    desc.proc = [&](plat::HWND h, plat::UINT m, plat::WPARAM, plat::LPARAM) -> plat::LRESULT {
        if (m == plat::WM_TIMER) {
            plat::kill_timer(h, 1);
            nested_slot = lock_acquire(1, spool_file("QN.SMD"));
            lock_release(0);  // e.g. a connection that ends meanwhile
        }
        return 0;
    };
    plat::set_timer(plat::create_window(desc), 1, 1);
    korvo::set_lock_wait_dispatches(true);
    int slot = lock_acquire(1, spool_file("QV.SMD"));
    korvo::set_lock_wait_dispatches(false);
    plat::reset_event_layer();
    EXPECT_EQ(nested_slot, 18);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(korvo_test::read_file(host(foreign)), "other program\r\n");
    EXPECT_FALSE(korvo_test::exists(host(spool_file("_N.~MD"))));
}

}  // namespace
