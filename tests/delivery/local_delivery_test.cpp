// Local delivery into mailboxes: the mbox form (separator, "From " quoting, last line ended,
// empty line after each message, LF or CR LF), the mailbox a name selects, refused names, the
// busy lock, failed appends that wait for the next run and the new-mail signal.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/lock.h"
#include "delivery/local_delivery.h"
#include "platform/event.h"
#include "platform/files.h"
#include "platform/process.h"
#include "tests/support/faults.h"
#include "tests/support/mail_reader.h"
#include "tests/support/support.h"

namespace {

using korvo_test::crlf;
using korvo_test::exists;
using korvo_test::MailTree;
using korvo_test::read_file;
using korvo_test::write_file;

// The 200-character line, the lone "." and the line that already starts with ">From " must all
// come through unchanged: kStored adds nothing but the closing empty line, so a dot is not doubled
// and a quoted line gets no second ">".
const std::string kBody =
    "Subject: hello\n\nfirst line\n" + std::string(200, 'x') + "\n.\n>From the start\n";
// kBody as a mailbox holds it (LF line ends), followed by the empty line.
const std::string kStored = kBody + "\n";

// gtest builds a new fixture for each test, so each starts with its own tree, the users alice and
// bob, and one spooled body. A test that needs another message rewrites the file named by body
// before it calls deliver().
class LocalDeliveryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::reset_event_layer();
        tree.load("NSD");
        body = tree.spool() + "/DBDY0001.GSC";
        // The spool copy has CR LF line ends while kStored has LF, so each comparison with kStored
        // also checks the conversion.
        write_file(body, crlf(kBody));
    }
    // The default sender includes its angle brackets, and they are expected again in the separator
    // line and in the log.
    int deliver(const std::string& name, const std::string& sender = "<joe@far.test>") {
        return korvo::deliver_local(body, sender, name);
    }
    std::string mailbox(const std::string& relative) {
        return read_file(tree.users_dir() + "/" + relative);
    }
    std::string log() { return read_file(tree.syslog()); }
    MailTree tree{{"alice", "bob"}};
    std::string body;
};

// "Sun Dec 06 09:05:01 2026": English names, two-digit fields, four-digit year.
bool is_delivery_time(const std::string& t) {
    // Names are packed three letters each, so a real name is found at an offset divisible by 3:
    // "Dec" is at 33. A match that straddles two names, such as "unM" at 1, is refused by the
    // remainder test at the end.
    static const std::string days = "SunMonTueWedThuFriSat";
    static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // In the shape, "9" demands a digit, "a" accepts any character for now (the name lookups below
    // judge those), and anything else must match itself.
    const std::string shape = "aaa aaa 99 99:99:99 9999";
    // Equal length comes first because the loop and both substr calls index t by positions in the
    // shape.
    if (t.size() != shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // The conditional binds more loosely than &&, so the digit test applies only at a "9" and
        // the whole && expression everywhere else. The cast is needed because isdigit is undefined
        // for negative char values, which 8-bit bytes can be.
        if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(t[i]))
                            : shape[i] != 'a' && t[i] != shape[i]) {
            return false;
        }
    }
    const auto day = days.find(t.substr(0, 3));
    const auto month = months.find(t.substr(4, 3));
    return day != std::string::npos && day % 3 == 0 && month != std::string::npos && month % 3 == 0;
}

// Splits a mailbox into its messages: each must open with a valid separator line; each
// message comes with the empty line after it. eol is the mailbox's line end.
std::vector<std::string> messages_of(const std::string& mailbox, const std::string& sender,
                                     const std::string& eol = "\n") {
    std::vector<std::string> out;
    // The sender is part of the searched text, so a body line like "From me" that was left
    // unquoted does not split a message here; it shows up as a difference in the message text
    // instead.
    const std::string head = "From " + sender + " ";
    std::size_t at = 0;
    while (at < mailbox.size()) {
        // Errors are returned as a one-element list, so the caller's EXPECT_EQ fails and prints
        // the offset at which the mailbox went wrong.
        if (mailbox.compare(at, head.size(), head) != 0)
            return {"bad separator at " + std::to_string(at)};
        const auto end = mailbox.find(eol, at);
        if (end == std::string::npos ||
            !is_delivery_time(mailbox.substr(at + head.size(), end - at - head.size())))
            return {"bad time at " + std::to_string(at)};
        // The next separator counts only after a line end. That line end still belongs to the
        // current message, hence next + eol.size(): for text ending in "\n\n", the match begins at
        // the second "\n", and stepping over it keeps the empty line in the piece cut out below.
        auto next = mailbox.find(eol + head, end);
        next = next == std::string::npos ? mailbox.size() : next + eol.size();
        out.push_back(mailbox.substr(end + eol.size(), next - end - eol.size()));
        at = next;
    }
    return out;
}

TEST_F(LocalDeliveryTest, AppendsSeparatorAndMessageAndSignalsTheReader) {
    korvo_test::MailReader reader;
    ASSERT_TRUE(reader.exists());
    ASSERT_EQ(deliver("alice"), korvo::local_delivered);
    ASSERT_EQ(deliver("alice"), korvo::local_delivered);
    EXPECT_EQ(messages_of(mailbox("alice/main.mbx"), "<joe@far.test>"),
              (std::vector<std::string>{kStored, kStored}));
    reader.pump();
    using Command = std::pair<plat::WPARAM, plat::LPARAM>;
    // Two deliveries must give two commands; they are not merged into one, even though the reader
    // is pumped only after both.
    EXPECT_EQ(reader.commands(),
              (std::vector<Command>{{korvo::kNewMailCommand, 0}, {korvo::kNewMailCommand, 0}}));
    EXPECT_NE(log().find("Local delivery to alice (main) from <joe@far.test>"), std::string::npos);
    EXPECT_NE(log().find("Local successful to alice(main) from <joe@far.test>"), std::string::npos);
}

TEST_F(LocalDeliveryTest, NameSelectsTheMailbox) {
    // The alias target is itself a user and mailbox pair, and the capital letter of "Archive" is
    // expected to survive in the file name, whereas the user name "BOB" ends up in the directory
    // bob.
    tree.alias("archive", "bob=Archive");
    // This key moves only alice's main mailbox. The case "alice-work" below still goes to her
    // directory, and the last check makes sure no main.mbx is written there as well.
    tree.ini("alice", "MAILBOX", (tree.root() + "/alice-elsewhere.mbx").c_str());
    struct Case {
        const char* name;
        std::string file;
    } cases[] = {
        {"bob-work", tree.users_dir() + "/bob/work.mbx"},
        {"bob=play", tree.users_dir() + "/bob/play.mbx"},
        {"bob-verylongname", tree.users_dir() + "/bob/verylong.mbx"},
        {"bob-notes.txt", tree.users_dir() + "/bob/notes.mbx"},
        {"archive", tree.users_dir() + "/bob/Archive.mbx"},
        {"BOB", tree.users_dir() + "/bob/main.mbx"},
        {"alice", tree.root() + "/alice-elsewhere.mbx"},
        {"alice-work", tree.users_dir() + "/alice/work.mbx"},
    };
    // Each case has a file of its own, so finding the text there cannot be the result of an
    // earlier case. The names also show the cut to eight characters ("verylongname" becomes
    // "verylong") and the dropped extension ("notes.txt" becomes "notes").
    for (const auto& c : cases) {
        EXPECT_EQ(deliver(c.name), korvo::local_delivered) << c.name;
        EXPECT_NE(read_file(c.file).find("first line"), std::string::npos) << c.name;
    }
    EXPECT_NE(log().find("altmbx=" + tree.root() + "/alice-elsewhere.mbx"), std::string::npos);
    EXPECT_FALSE(exists(tree.users_dir() + "/alice/main.mbx"));
}

// Copies of the test message in a mailbox.
int copies(const std::string& text) {
    int n = 0;
    for (auto at = text.find("first line"); at != std::string::npos;
         at = text.find("first line", at + 1))
        ++n;
    return n;
}

TEST_F(LocalDeliveryTest, NewMailboxFilesStopAtTheBoundAndOddNamesGoToTheMainMailbox) {
    tree.ini("_GLOBAL", "MAXMAILBOXES", "3");
    const char* names[] = {"bob-a1", "bob-a b", "bob-a2", "bob-*",  "bob-a3",
                           "bob-a4", "bob-a5",  "bob-a2", "bob-x$y"};
    for (const char* name : names)
        EXPECT_EQ(deliver(name), korvo::local_delivered) << name;
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(tree.users_dir() + "/bob"))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"a1.mbx", "a2.mbx", "a3.mbx", "main.mbx"}));
    // Every copy arrived: a mailbox that exists is used past the bound.
    EXPECT_EQ(copies(mailbox("bob/a2.mbx")), 2);
    EXPECT_EQ(copies(mailbox("bob/main.mbx")), 5);
    EXPECT_NE(log().find("no new mailbox a4 for bob: main mailbox"), std::string::npos);
}

TEST_F(LocalDeliveryTest, RefusesUnknownUsersAndNamesThatLeaveTheUsersDirectory) {
    // Apart from the unknown carol, these are malformed in the user part, the mailbox part or
    // both: path separators, a drive colon, a leading dot, an empty part or a control character.
    // They have to fail by their form alone, because the second loop repeats them without the user
    // list.
    const char* const refused[] = {
        "carol",         "",           "../alice",     "alice/..",      "a/b",     "a\\b",
        "c:alice",       "alice-a/b",  "alice-a\\b",   "alice=c:x",     "..-main", ".",
        ".-main",        "alice-..",   "alice-.",      "alice-../../x", "alice-",  "alice=.x",
        "alice-.hidden", "alice-a\rb", "alice-a\x01b", "alice-a\x7f"};
    for (const char* name : refused)
        EXPECT_EQ(deliver(name), korvo::local_failed) << name;
    // Refusal has to come before the delivery is announced in the log.
    EXPECT_EQ(log().find("Local delivery to"), std::string::npos);

    // Without USERS.SYS every safe name counts as known, and only a missing directory fails.
    std::remove((tree.cfg_dir() + "/USERS.SYS").c_str());
    for (const char* name : refused) {
        // carol is well formed, so without the list she fails for a different reason, the missing
        // directory, and is checked on her own below.
        if (std::string(name) == "carol") continue;
        EXPECT_EQ(deliver(name), korvo::local_failed) << name;
    }
    EXPECT_EQ(deliver("carol"), korvo::local_failed);
    EXPECT_EQ(deliver("bob"), korvo::local_delivered);
    // Failing is not enough: no directory may have been created for carol, and nothing, not even a
    // lock, may remain in alice's.
    EXPECT_EQ(korvo_test::list_dir(tree.users_dir()), (std::vector<std::string>{"alice", "bob"}));
    EXPECT_EQ(korvo_test::list_dir(tree.user_dir("alice")), std::vector<std::string>{});
}

TEST_F(LocalDeliveryTest, BusyMailboxLockLeavesTheMailboxForTheNextRun) {
    const std::string dos_mailbox = korvo::mail_config.users_dir + "\\alice\\main.mbx";
    const std::string lock = plat::host_path(korvo::lock_file_name(dos_mailbox));
    ASSERT_TRUE(write_file(lock, "held by another program\r\n"));
    EXPECT_EQ(deliver("alice"), korvo::local_lock_busy);
    EXPECT_FALSE(exists(tree.users_dir() + "/alice/main.mbx"));
    EXPECT_NE(log().find("lock failed " + dos_mailbox), std::string::npos);
    // The next entry for that mailbox does not wait for the lock again; others are served.
    EXPECT_EQ(deliver("alice"), korvo::local_lock_busy);
    EXPECT_EQ(deliver("bob"), korvo::local_delivered);
    const std::string text = log();
    ASSERT_NE(text.find("not removed"), std::string::npos) << text;
    EXPECT_EQ(text.find("not removed"), text.rfind("not removed")) << text;
    EXPECT_NE(mailbox("bob/main.mbx").find("first line"), std::string::npos);
}

TEST_F(LocalDeliveryTest, MailboxFormFollowsMbox) {
    // A reader that takes long lines in pieces could mistake the start of a piece for the start of
    // a line. With fgets and an 80-byte buffer, for example, the first piece would be the 79 "p"
    // and the second would begin with "From ".
    const std::string piece_long = std::string(79, 'p') + "From here\n";  // "From " mid-line
    struct Case {
        const char* what;
        std::string file;    // the body file as the spool holds it
        std::string stored;  // the message in the mailbox, with its empty line
        bool crlf_key = false;
    } cases[] = {
        {"LF line ends", crlf(kBody), kStored},
        {"last line ended", "Subject: open end\r\n\r\nno line end",
         "Subject: open end\n\nno line end\n\n"},
        {"From quoted at line starts only",
         crlf("S: f\n\nFrom me\n>From you\nFrom\nFromage\n From x\n" + piece_long),
         "S: f\n\n>From me\n>From you\nFrom\nFromage\n From x\n" + piece_long + "\n"},
        {"Ctrl-Z and 8-bit bytes are text", crlf("S: z\n\na\x1A b \xE4\n"),
         "S: z\n\na\x1A b \xE4\n\n"},
        {"MBOXCRLF keeps CR LF", crlf("S: c\n\nFrom c\n"), crlf("S: c\n\n>From c\n\n"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tree.ini("_GLOBAL", "MBOXCRLF", c.crlf_key ? "1" : nullptr);
        // The mailbox is removed so that each case finds exactly its own two messages.
        std::remove((tree.users_dir() + "/alice/main.mbx").c_str());
        write_file(body, c.file);
        ASSERT_EQ(deliver("alice"), korvo::local_delivered);
        // The second delivery tests how the first one ended: without a closed last line, its
        // separator would not start a line and messages_of would return one message instead of
        // two.
        ASSERT_EQ(deliver("alice"), korvo::local_delivered);
        EXPECT_EQ(
            messages_of(mailbox("alice/main.mbx"), "<joe@far.test>", c.crlf_key ? "\r\n" : "\n"),
            (std::vector<std::string>{c.stored, c.stored}));
    }
}

TEST_F(LocalDeliveryTest, FailedWriteOrSyncCutsTheMailboxBackForTheNextRun) {
    // A mailbox that already holds a message shows that the cut goes back to the old length and
    // not to zero.
    ASSERT_EQ(deliver("alice"), korvo::local_delivered);
    const std::string before = mailbox("alice/main.mbx");
    // The new body is over 20000 bytes, far more than the 4096 bytes of room left under the size
    // limit, so the append starts and then fails.
    write_file(body, crlf(std::string(20000, 'y') + "\n"));
    for (const char* fault : {"size limit", "sync"}) {
        SCOPED_TRACE(fault);
        korvo_test::FaultScope faults;
        // A file size limit makes the append fail part way, as a full disk would.
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        // By default SIGXFSZ ends the process; when it is ignored, the write past the limit fails
        // with an error that the delivery can handle.
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        // Only the soft limit is lowered. The hard limit stays, so the old value can be set again.
        limited.rlim_cur = before.size() + 4096;
        if (std::string(fault) == "size limit")
            setrlimit(RLIMIT_FSIZE, &limited);
        else
            faults.fail_fsync("/main.mbx");
        const int result = deliver("alice");
        // The limit and the signal handler apply to the whole process, so both are restored before
        // any check can fail or print.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);

        EXPECT_EQ(result, korvo::local_try_later);
        EXPECT_EQ(mailbox("alice/main.mbx"), before);
    }
}

// The parameters after the closing ">" are dropped, while a sender without brackets is written as
// it stands, with none added.
TEST_F(LocalDeliveryTest, SeparatorNamesTheSenderWithoutSmtpParameters) {
    ASSERT_EQ(deliver("alice", "<joe@far.test> BODY=8BITMIME"), korvo::local_delivered);
    ASSERT_EQ(deliver("bob", "joe"), korvo::local_delivered);
    EXPECT_EQ(messages_of(mailbox("alice/main.mbx"), "<joe@far.test>"),
              std::vector<std::string>{kStored});
    EXPECT_EQ(messages_of(mailbox("bob/main.mbx"), "joe"), std::vector<std::string>{kStored});
}

TEST_F(LocalDeliveryTest, SeparatorStartsALineInAMailboxLeftOpenByAnotherProgram) {
    write_file(tree.users_dir() + "/bob/main.mbx", "left by another program");
    ASSERT_EQ(deliver("bob"), korvo::local_delivered);
    // Position 0 shows that the old text is kept, and that just one line end is put between it and
    // the separator.
    EXPECT_EQ(mailbox("bob/main.mbx").find("left by another program\nFrom <joe@far.test> "), 0u);
}

TEST_F(LocalDeliveryTest, BodyThatCannotBeReadLeavesTheMailboxForTheNextRun) {
    for (bool directory : {false, true}) {  // missing, or there but unreadable
        SCOPED_TRACE(directory ? "unreadable" : "missing");
        std::remove(body.c_str());
        // A directory in place of the body exists and may even open, but reading it as a file
        // fails, so this covers a later failure than the missing file does.
        if (directory) std::filesystem::create_directory(body);
        EXPECT_EQ(deliver("alice"), korvo::local_try_later);
        EXPECT_EQ(mailbox("alice/main.mbx"), "");
        EXPECT_NE(log().find("[E] failed to "), std::string::npos);
    }
}

// A delivery that ended (killed) in its append leaves part of a message and its lock, which
// noted the mailbox's length before the append. The next delivery breaks that lock, cuts the
// part message off and appends whole. A lock without that note leaves the mailbox as it is.
// An older lock notes the length alone: then only a lone part copy at that length is cut.
TEST_F(LocalDeliveryTest, PartOfAMessageLeftByAnEndedDeliveryIsCutOff) {
    const std::string ended = korvo_test::ended_process_identity();
    const std::string whole = "From <amy@far.test> Thu Dec 24 10:00:00 2026\n" + kStored;
    const std::string part = "From <pat@far.test> Thu Dec 24 10:00:01 2026\nSubject: hel";
    const std::string other = "From <sam@far.test> Thu Dec 24 10:00:02 2026\n" + kStored;
    const std::string path = tree.user_dir("alice") + "/main.mbx";
    const std::string dos = tree.mail_dir() + "\\users\\alice\\main.mbx";
    const auto note = [&](const std::string& file) {
        return "mailbox length " + std::to_string(whole.size()) + " file " + file + "\r\n";
    };
    const std::string older = "mailbox length " + std::to_string(whole.size()) + "\r\n";
    struct Case {
        const char* name;
        std::string note;  // "this" stands for the mailbox's own device and inode
        std::string kept;  // what stays before the new message
        std::string box;   // the mailbox as the ended delivery (and others since) left it
    } cases[] = {
        {"noted length", note("this"), whole, whole + part},
        {"no note", "", whole + part + "\n", whole + part},
        // A reader renamed a new copy over the mailbox since: that copy is not cut.
        {"another file noted", note("1:1"), whole + part + "\n", whole + part},
        {"older note, part copy", older, whole, whole + part},
        {"older note, part copy after a last line left open", "mailbox length 55\r\n",
         whole.substr(0, 55) + "\n", whole.substr(0, 55) + "\n" + part},
        // What lies there since may be anyone's mail: a whole message, one after the part,
        // or bytes that begin no message at all.
        {"older note, a whole message", older, whole + other, whole + other},
        {"older note, a message after the part", older, whole + part + "\n" + other,
         whole + part + "\n" + other},
        {"older note, no separator there", older, whole + "Subject: hel\n", whole + "Subject: hel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(path, c.box);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        const std::string self = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
        std::string noted = c.note;
        if (const auto at = noted.find("this"); at != std::string::npos) noted.replace(at, 4, self);
        write_file(tree.user_dir("alice") + "/main.~bx",
                   "1\r\n" + dos + "\r\nThu Dec 24 10:00:00 2026\r\n" + ended + "\r\n" + noted);
        EXPECT_EQ(deliver("alice"), korvo::local_delivered);
        const std::string text = read_file(path);
        EXPECT_EQ(text.substr(0, c.kept.size()), c.kept);
        EXPECT_EQ(text.substr(c.kept.size(), 20), "From <joe@far.test> ");
        EXPECT_TRUE(text.ends_with("\n" + kStored));
        EXPECT_FALSE(exists(tree.user_dir("alice") + "/main.~bx"));
    }
}

}  // namespace
