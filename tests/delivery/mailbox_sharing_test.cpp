// Local delivery beside other programs that use the same mailboxes: the append waits for the
// locks mail readers take (an fcntl lock on the mailbox and a "<mailbox>.lock" dotlock) and
// happens once they are released; a stale dotlock is broken; a mailbox that is a symbolic link
// or not a plain file of one link is refused; a directory that cannot be written is an error
// with its reason, not a busy mailbox; a mailbox renamed over while it is opened is opened again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/config.h"
#include "delivery/local_delivery.h"
#include "platform/event.h"
#include "platform/shared_file.h"
#include "tests/support/support.h"

namespace {

using korvo_test::crlf;
using korvo_test::exists;
using korvo_test::MailTree;
using korvo_test::read_file;
using korvo_test::write_file;

const std::string kBody = "Subject: shared\n\nbody line\n";
const std::string kEarlier = "From <amy@far.test> Thu Dec 24 10:00:00 2026\nSubject: x\n\n";

// Another process holding a mail reader's locks on a mailbox until release().
class ReaderLocks {
  public:
    ReaderLocks(const std::string& mailbox, bool fcntl_lock, bool dotlock) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(release[1]);
            ::close(ready[0]);
            const int fd = ::open(mailbox.c_str(), O_RDWR | O_CREAT, 0600);
            if (fcntl_lock && (fd < 0 || ::lockf(fd, F_LOCK, 0) != 0)) ::_exit(1);
            const std::string lock = mailbox + ".lock";
            if (dotlock && ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600) < 0) ::_exit(1);
            char byte = 'r';
            if (::write(ready[1], &byte, 1) != 1 || ::read(release[0], &byte, 1) < 0) ::_exit(1);
            if (dotlock) ::unlink(lock.c_str());
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char byte = 0;
        held_ = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~ReaderLocks() { release(); }
    bool held() const { return held_; }
    void release() {
        if (pid_ <= 0) return;
        ::close(release_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

class MailboxSharingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::reset_event_layer();
        tree.load("NSD");
        body = tree.spool() + "/DBDY0001.GSC";
        write_file(body, crlf(kBody));
        write_file(mailbox, kEarlier);
    }
    void TearDown() override { plat::set_shared_lock_wait_ms(-1); }
    int deliver() { return korvo::deliver_local(body, "<joe@far.test>", "alice"); }
    std::string log() { return read_file(tree.syslog()); }
    // How many messages this test delivered are in the mailbox, after the earlier one.
    int delivered_copies() {
        const std::string text = read_file(mailbox);
        if (!text.starts_with(kEarlier)) return -1;
        int copies = 0;
        for (auto at = text.find("\nFrom <joe@far.test> "); at != std::string::npos;
             at = text.find("\nFrom <joe@far.test> ", at + 1))
            ++copies;
        return copies;
    }
    // Where deliveries keep the mailbox's dotlock file (made ready, and named after the
    // mailbox's device and inode).
    std::string kept_dotlock() {
        const std::string dir = tree.spool() + "/.dotlocks";
        std::filesystem::create_directories(dir);
        struct stat st {};
        ::stat(mailbox.c_str(), &st);
        char name[48];
        std::snprintf(name, sizeof name, "/%llx.%llx", static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        return dir + name;
    }
    MailTree tree{{"alice"}};
    std::string body;
    std::string mailbox = tree.user_dir("alice") + "/main.mbx";
};

TEST_F(MailboxSharingTest, AppendWaitsForTheReadersLocksAndHappensOnceAfterThem) {
    struct Case {
        const char* what;
        bool fcntl_lock, dotlock;
    } cases[] = {{"fcntl lock", true, false}, {"dotlock", false, true}, {"both", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(mailbox, kEarlier);
        ReaderLocks reader(mailbox, c.fcntl_lock, c.dotlock);
        ASSERT_TRUE(reader.held());
        std::atomic<int> result{-99};
        std::thread delivery([&] { result = deliver(); });
        // Our own lock is taken first: from then on the delivery waits for the reader's.
        EXPECT_TRUE(
            korvo_test::wait_until([&] { return exists(tree.user_dir("alice") + "/main.~bx"); }));
        EXPECT_EQ(read_file(mailbox), kEarlier);
        reader.release();
        delivery.join();
        EXPECT_EQ(result, korvo::local_delivered);
        EXPECT_EQ(delivered_copies(), 1);
        EXPECT_FALSE(exists(mailbox + ".lock"));
    }
}

TEST_F(MailboxSharingTest, LocksHeldThroughTheWaitLeaveTheMailboxBusyAndAStaleDotlockIsBroken) {
    plat::set_shared_lock_wait_ms(50);
    {
        ReaderLocks reader(mailbox, true, false);
        ASSERT_TRUE(reader.held());
        EXPECT_EQ(deliver(), korvo::local_lock_busy);
        EXPECT_EQ(read_file(mailbox), kEarlier);
        EXPECT_NE(log().find("lock failed "), std::string::npos);
    }
    const std::string lock = mailbox + ".lock";
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    struct Case {
        const char* what;
        long age_seconds;
        std::string text;
        int result;
        int copies;
    } cases[] = {
        {"fresh dotlock", 10, "", korvo::local_lock_busy, 0},
        {"fresh dotlock of a running process", 10, std::to_string(::getppid()) + "\n",
         korvo::local_lock_busy, 0},
        {"stale dotlock", plat::kStaleDotlockSeconds + 60, "", korvo::local_delivered, 1},
        {"dotlock of an ended process", 10, std::to_string(ended) + "\n", korvo::local_delivered,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_file(lock, c.text));
        const auto when =
            std::filesystem::file_time_type::clock::now() - std::chrono::seconds(c.age_seconds);
        std::filesystem::last_write_time(lock, when);
        EXPECT_EQ(deliver(), c.result);
        EXPECT_EQ(delivered_copies(), c.copies);
        EXPECT_EQ(exists(lock), c.copies == 0);
    }
}

// The dotlock is one file kept in the spool and linked in as "<mailbox>.lock" while held:
// others must see our pid in it and a time of now, however old the kept file is.
TEST_F(MailboxSharingTest, DotlockIsTheKeptFileWithOurPidAndTimeNowWhileHeld) {
    const std::string lock = mailbox + ".lock";
    const std::string kept = kept_dotlock();
    ASSERT_TRUE(write_file(kept, "1234567\n"));
    std::filesystem::last_write_time(kept,
                                     std::filesystem::file_time_type::clock::now() -
                                         std::chrono::seconds(plat::kStaleDotlockSeconds * 2));
    struct stat held {
    }, first{};
    plat::set_kept_dotlock_directory(kept.substr(0, kept.rfind('/')));
    plat::SharedFile box;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(box.open_locked(mailbox), plat::SharedOpen::locked);
        ASSERT_EQ(::lstat(lock.c_str(), &held), 0);
        ASSERT_EQ(::stat(kept.c_str(), &first), 0);
        EXPECT_EQ(held.st_ino, first.st_ino);
        EXPECT_EQ(read_file(lock), std::to_string(::getpid()) + "\n");
        EXPECT_LT(std::time(nullptr) - held.st_mtime, 60);
        box.unlock();
        EXPECT_FALSE(exists(lock));
        ASSERT_EQ(::stat(kept.c_str(), &first), 0);
        EXPECT_EQ(first.st_nlink, 1u);
        EXPECT_EQ(first.st_ino, held.st_ino);
    }
}

// What may stand at the kept name: the dotlock a holder of ours left when it ended is broken,
// a live one waited for; a kept name that is a link to another file is never written
// through, and a dotlock made new serves instead.
TEST_F(MailboxSharingTest, KeptDotlockLeftByAHolderOrLinkedElsewhere) {
    plat::set_shared_lock_wait_ms(50);
    const std::string lock = mailbox + ".lock";
    const std::string elsewhere = tree.root() + "/elsewhere";
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::string text;  // of the kept file
        void (*make)(const std::string& kept, const std::string& lock, const std::string& other);
        int result;
    } cases[] = {
        {"left as the dotlock by a holder that ended", std::to_string(ended) + "\n",
         [](const std::string& k, const std::string& l, const std::string&) {
             fs::create_hard_link(k, l);
         },
         korvo::local_delivered},
        {"the dotlock of a running holder", std::to_string(::getppid()) + "\n",
         [](const std::string& k, const std::string& l, const std::string&) {
             fs::create_hard_link(k, l);
         },
         korvo::local_lock_busy},
        {"linked to another name", "not a lock\n",
         [](const std::string& k, const std::string&, const std::string& o) {
             fs::create_hard_link(k, o);
         },
         korvo::local_delivered},
        {"a symbolic link", "not a lock\n",
         [](const std::string& k, const std::string&, const std::string& o) {
             fs::rename(k, o);
             fs::create_symlink(o, k);
         },
         korvo::local_delivered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_file(mailbox, kEarlier));
        const std::string kept = kept_dotlock();
        fs::remove(lock);
        fs::remove(elsewhere);
        fs::remove(kept);
        ASSERT_TRUE(write_file(kept, c.text));
        c.make(kept, lock, elsewhere);
        EXPECT_EQ(deliver(), c.result);
        EXPECT_EQ(delivered_copies(), c.result == korvo::local_delivered ? 1 : 0);
        EXPECT_EQ(exists(lock), c.result != korvo::local_delivered);
        if (exists(elsewhere)) {
            EXPECT_EQ(read_file(elsewhere), c.text);
        }
    }
}

TEST_F(MailboxSharingTest, MailboxThatIsNoPlainFileOfOneLinkIsRefused) {
    const std::string elsewhere = tree.root() + "/elsewhere";
    struct Case {
        const char* what;
        void (*make)(const std::string& mailbox, const std::string& elsewhere);
    } cases[] = {
        {"symlink",
         [](const std::string& m, const std::string& e) { std::filesystem::create_symlink(e, m); }},
        {"dangling symlink",
         [](const std::string& m, const std::string& e) {
             std::filesystem::create_symlink(e + ".none", m);
         }},
        {"hard link", [](const std::string& m,
                         const std::string& e) { std::filesystem::create_hard_link(e, m); }},
        {"fifo", [](const std::string& m, const std::string&) { ::mkfifo(m.c_str(), 0600); }},
        {"directory",
         [](const std::string& m, const std::string&) { std::filesystem::create_directory(m); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(elsewhere, "not a mailbox\n");
        std::filesystem::remove_all(mailbox);
        c.make(mailbox, elsewhere);
        EXPECT_EQ(deliver(), korvo::local_failed);
        EXPECT_EQ(read_file(elsewhere), "not a mailbox\n");
        EXPECT_FALSE(exists(elsewhere + ".none"));
        EXPECT_FALSE(exists(mailbox + ".lock"));
    }
    const std::string text = log();
    EXPECT_NE(text.find("is not a regular file of one link"), std::string::npos);
    EXPECT_NE(text.find("Is a directory"), std::string::npos);
}

// A reader that writes a new copy of the mailbox and renames it over the old one may do so
// between a delivery's open and its look at what it opened: the file then has no name left,
// which is a mailbox replaced under the delivery (opened again), not one refused for good. The
// copies are renamed in without locks here to make that moment frequent; which copy a message
// ends in is then the renamer's affair, only the deliveries' results are looked at.
TEST_F(MailboxSharingTest, MailboxRenamedOverWhileOpeningIsOpenedAgainNeverRefused) {
    plat::set_shared_lock_wait_ms(2000);
    const std::string copy = mailbox + ".new";
    std::atomic<bool> stop{false};
    std::thread renamer([&] {
        while (!stop) {
            write_file(copy, kEarlier);
            std::filesystem::rename(copy, mailbox);
        }
    });
    constexpr int kDeliveries = 400;
    int refused = 0;
    for (int i = 0; i < kDeliveries; ++i) {
        if (deliver() == korvo::local_failed) ++refused;
    }
    stop = true;
    renamer.join();
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(log().find("is not a regular file of one link"), std::string::npos);
}

// A user directory that is missing or may not be written can never take the mail: the
// delivery fails with the system's reason (the notice then tells the sender), instead of
// waiting for ever as if the mailbox were busy.
TEST_F(MailboxSharingTest, DirectoryThatCannotBeWrittenIsAnErrorWithItsReason) {
    tree.ini("alice", "MAILBOX", (tree.root() + "/no-such-dir/main.mbx").c_str());
    EXPECT_EQ(deliver(), korvo::local_failed);
    EXPECT_NE(log().find("No such file or directory"), std::string::npos);
    tree.ini("alice", "MAILBOX", nullptr);

    // Root may write any directory: as root, the delivery runs as an unprivileged user in a
    // child process.
    constexpr uid_t kNobody = 65534;
    const bool root = ::geteuid() == 0;
    if (root) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.root()))
            (void)::lchown(entry.path().c_str(), kNobody, kNobody);
        (void)::chown(tree.root().c_str(), kNobody, kNobody);
    }
    ::chmod(tree.user_dir("alice").c_str(), 0500);
    int result = -99;
    if (root) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(99);
            ::_exit(deliver() == korvo::local_failed ? 0 : 1);
        }
        int status = -1;
        ::waitpid(child, &status, 0);
        result = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? korvo::local_failed : -1;
    } else {
        result = deliver();
    }
    ::chmod(tree.user_dir("alice").c_str(), 0700);
    EXPECT_EQ(result, korvo::local_failed);
    EXPECT_NE(log().find("Permission denied"), std::string::npos);
    EXPECT_EQ(read_file(mailbox), kEarlier);
}

}  // namespace
