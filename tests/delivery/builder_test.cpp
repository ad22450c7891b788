// The message builder against hand-written expected files: header block byte for byte, the
// queue entry's S and R lines, the fold rule, the Date line, and the two failure exits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delivery/builder.h"
#include "platform/file.h"
#include "spool_fixture.h"
#include "tests/support/faults.h"

namespace korvo::test {
namespace {

constexpr const char* kEntry = "QHDR4707.GSC";
constexpr const char* kBody = "DBDY4707.GSC";

struct BuildCase {
    const char* name;  // expected files data/builder/<name>.body and .entry (when listed)
    Program program;
    const char* user;
    const char* from;
    const char* to;
    const char* cc;
    const char* bcc;
    const char* subject;
    bool registered;
    bool with_attachments;
    bool check_entry;
};

const char* kWideTo = "alpha.person.name@remote.test,beta.person.name.xyz@remote.test";

const BuildCase kCases[] = {
    // To, CC and BCC: BCC only in the R lines.
    {"plain", Program::client, "joe", "joe@mail.example.test", "bob@remote.test", "amy@other.test",
     "sec@hidden.test", "Lunch", false, false, true},
    // 72 characters with label: the client folds at its width of 72.
    {"long_to", Program::client, "joe", "joe@mail.example.test", kWideTo, "", "", "Lunch", false,
     false, false},
    // A from without "@" is completed; it differs from the sender, so Sender is written.
    // An empty subject writes no Subject line in the client.
    {"no_at", Program::client, "joe", "joe", "bob@remote.test, amy@other.test", "", "", "", false,
     false, false},
    {"no_fullname", Program::client, "amy", "amy@mail.example.test", "bob@remote.test", "", "",
     "Lunch", false, false, false},
    {"registered", Program::client, "joe", "joe@mail.example.test", "bob@remote.test", "", "",
     "Lunch", true, false, false},
    {"multipart", Program::client, "joe", "joe@mail.example.test", "bob@remote.test", "", "",
     "Lunch", false, true, false},
    // Names and subject in any language as encoded words, the subject's folded.
    {"utf8", Program::client, "joe", "joe@mail.example.test",
     "J\xc3\xb6rg M\xc3\xbcller <jm@remote.test>, bob@remote.test",
     "\"\xc3\x85sa\" <asa@other.test>", "",
     "Gr\xc3\xbc\xc3\x9f"
     "e aus K\xc3\xb6ln, von \xc3\xbc"
     "berall und mit langen W\xc3\xb6rtern",
     false, false, false},
    // korvod1: Subject even when empty, attachments ignored, the same To on one line (78).
    {"agent", Program::agent, "joe", "Postmaster", kWideTo, "", "", "", false, true, true},
};

class BuilderTest : public SpoolWriterTest {};

TEST_F(BuilderTest, WritesHeaderBlockAndEntryAsExpected) {
    message_attachments attachments;
    attachments.files = {"C:\\USERS\\JOE\\DOCUMENTS\\QUARTERLY-REPORT-2026.TXT",
                         "C:\\USERS\\JOE\\DOCUMENTS\\PLAN.DOC"};
    attachments.boundary = "KORVO-4707-BOUNDARY";
    for (const BuildCase& c : kCases) {
        SCOPED_TRACE(c.name);
        last_message = {};  // each case is the first message of its minute
        program_settings.program = c.program;
        program_settings.user_id = c.user;
        bool agent = c.program == Program::agent;
        std::string entry = agent ? in_spool("QHER4707.GSE") : in_spool(kEntry);
        std::string body = agent ? in_spool("DBER4707.GSE") : in_spool(kBody);
        ASSERT_EQ(build_message(entry, body, c.from, c.to, c.cc, c.bcc, c.subject, c.registered,
                                c.with_attachments ? &attachments : nullptr),
                  1);
        EXPECT_EQ(read_dos(body), expected(std::string("builder/") + c.name + ".body"));
        if (c.check_entry) {
            EXPECT_EQ(read_dos(entry), expected(std::string("builder/") + c.name + ".entry"));
        }
        EXPECT_EQ(last_message.number, "AA04242");
        EXPECT_EQ(last_message.time_stamp, "12603050904");
    }
}

TEST_F(BuilderTest, MessagesOfOneMinuteGetTheirOwnIds) {
    // Same program, same minute: the message number and time stamp repeat, the id must not.
    last_message = {};
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(build_message(in_spool(kEntry), in_spool(kBody), "joe@mail.example.test",
                                "bob@remote.test", "", "", "Hi", false),
                  1);
        std::string body = read_dos(in_spool(kBody));
        std::size_t at = body.find("Message-Id: ");
        ASSERT_NE(at, std::string::npos);
        ids.push_back(body.substr(at, body.find('\r', at) - at));
        EXPECT_EQ(last_message.number, "AA04242");
    }
    EXPECT_EQ(ids,
              (std::vector<std::string>{"Message-Id: <12603050904.AA04242@mail.example.test>",
                                        "Message-Id: <12603050904.AA04242.2@mail.example.test>",
                                        "Message-Id: <12603050904.AA04242.3@mail.example.test>"}));
}

TEST_F(BuilderTest, LineBreaksInHeaderTextsCannotAddHeaders) {
    ASSERT_EQ(build_message(in_spool(kEntry), in_spool(kBody), "joe@mail.example.test",
                            "bob@remote.test\r\nBcc: x", "", "", "Hi\nX-Injected: yes", false),
              1);
    std::string body = read_dos(in_spool(kBody));
    EXPECT_NE(body.find("To:       bob@remote.test\r\nSubject:  Hi\r\nX-Mailer"), std::string::npos)
        << body;
    EXPECT_EQ(body.find("X-Injected"), std::string::npos);
}

TEST_F(BuilderTest, EmptyHostNameLeavesFromUncompleted) {
    local_host_name = "";
    ASSERT_EQ(build_message(in_spool(kEntry), in_spool(kBody), "joe", "bob@remote.test", "", "", "",
                            false),
              1);
    EXPECT_NE(
        read_dos(in_spool(kBody)).find("\r\nFrom:     \"Joe Bloggs\" <joe>\r\nReply-To: <joe>\r\n"),
        std::string::npos);
}

TEST_F(BuilderTest, SenderOnlyWhenItDiffersBeyondLetterCase) {
    struct {
        const char* from;
        bool sender;
    } const cases[] = {{"JOE@Mail.Example.Test", false}, {"joe@other.test", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        ASSERT_EQ(build_message(in_spool(kEntry), in_spool(kBody), c.from, "bob@remote.test", "",
                                "", "", false),
                  1);
        EXPECT_EQ(read_dos(in_spool(kBody)).find("\r\nSender:   <joe@mail.example.test>\r\n") !=
                      std::string::npos,
                  c.sender);
    }
}

// A four-digit year; the zone is the TZ key's text when it has one, else the machine's offset
// at that moment (summer time included).
TEST_F(BuilderTest, DateLineCarriesTheFullYearAndTheZone) {
    struct {
        std::time_t when;
        const char* machine_zone;  // the TZ environment of the process
        const char* key;           // [_GLOBAL] TZ
        const char* line;
    } const cases[] = {
        {978307200, "UTC0", "EST", "Date:     Mon,  1 Jan 2001 00:00:00 EST\r\n"},
        {1262303999, "UTC0", "CET", "Date:     Thu, 31 Dec 2009 23:59:59 CET\r\n"},
        {978307200, "UTC0", "", "Date:     Mon,  1 Jan 2001 00:00:00 +0000\r\n"},
        {978307200, "EST5", "", "Date:     Sun, 31 Dec 2000 19:00:00 -0500\r\n"},
        {978307200, "<+0530>-5:30", "", "Date:     Mon,  1 Jan 2001 05:30:00 +0530\r\n"},
        {1215000000, "CET-1CEST,M3.5.0,M10.5.0/3", "",
         "Date:     Wed,  2 Jul 2008 14:00:00 +0200\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine_zone);
        static std::time_t now;
        now = c.when;
        builder_settings.clock = [] { return now; };
        program_settings.time_zone = c.key;
        setenv("TZ", c.machine_zone, 1);
        tzset();
        ASSERT_EQ(build_message(in_spool(kEntry), in_spool(kBody), "joe", "bob@remote.test", "", "",
                                "", false),
                  1);
        EXPECT_TRUE(read_dos(in_spool(kBody)).starts_with(c.line)) << read_dos(in_spool(kBody));
    }
}

std::string folded(std::string_view label, std::string_view text, char separator, int width,
                   const std::string& dos_path) {
    {
        auto file = plat::File::open(dos_path, "wb");
        EXPECT_TRUE(file);
        if (!file) return "";
        EXPECT_TRUE(fold_header(*file, label, text, separator, width));
        EXPECT_TRUE(file->close());
    }
    return read_dos(dos_path);
}

TEST_F(BuilderTest, FoldHeaderSplitsOnlyWhenTooWideAndSeparated) {
    struct {
        const char* text;
        int width;
        const char* out;
    } const cases[] = {
        {"a@x,b@y", 20, "To:       a@x,b@y\n"},             // fits
        {"a@x,b@y", 17, "To:       a@x,\n         b@y\n"},  // 9+7+1 = width
        {"averyveryverylongaddress@remote.test", 20,
         "To:       averyveryverylongaddress@remote.test\n"},
        {"a@x, b@y,c@z", 10, "To:       a@x,\n          b@y,\n         c@z\n"},  // blank stays
        {"a@x,,b@y,", 10, "To:       a@x,\n         b@y\n"},  // no blank continuation lines
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(folded("To:      ", c.text, ',', c.width, in_spool(kBody)), c.out);
    }
}

TEST_F(BuilderTest, FailuresReturnZeroAndLog) {
    // The body cannot be created: nothing is written.
    EXPECT_EQ(build_message("C:\\MAIL\\NOWHERE\\QHDR4707.GSC", "C:\\MAIL\\NOWHERE\\DBDY4707.GSC",
                            "joe", "bob@remote.test", "", "", "", false),
              0);
    EXPECT_NE(syslog().find("Bdy queue C:\\MAIL\\NOWHERE\\DBDY4707.GSC error AA04242 at "
                            "12603050904"),
              std::string::npos)
        << syslog();
    // The entry cannot be created: the body with its header block stays.
    EXPECT_EQ(build_message("C:\\MAIL\\NOWHERE\\QHDR4707.GSC", in_spool(kBody), "joe",
                            "bob@remote.test", "", "", "", false),
              0);
    EXPECT_TRUE(read_dos(in_spool(kBody)).starts_with("Date:"));
    EXPECT_NE(syslog().find("Hdr queue C:\\MAIL\\NOWHERE\\QHDR4707.GSC error AA04242"),
              std::string::npos);
}

TEST_F(BuilderTest, RecipientLinesFitTheReaderAlsoOnceRewritten) {
    // "R<" + address + ">" must keep to 198 characters before its line break; a bare name
    // gains "@LOCALHOST" when a queue run rewrites the entry.
    const std::string at_remote = "@remote.test";
    struct Case {
        std::string to;
        int built;
    };
    const Case cases[] = {
        {std::string(195 - at_remote.size(), 'r') + at_remote, 1},
        {std::string(196 - at_remote.size(), 'r') + at_remote, 0},
        {"amy-" + std::string(181, 'x'), 1},
        {"amy-" + std::string(182, 'x'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to.size());
        EXPECT_EQ(build_message(in_spool(kEntry), in_spool(kBody), "joe", "bob@remote.test," + c.to,
                                "", "", "", false),
                  c.built);
        const std::string entry = read_dos(in_spool(kEntry));
        if (c.built) {
            EXPECT_NE(entry.find("\r\nR<" + c.to + ">\r\n"), std::string::npos) << entry;
        } else {
            EXPECT_NE(syslog().find("[E] address too long for the queue: <" + c.to + ">"),
                      std::string::npos);
            EXPECT_EQ(entry.find(c.to.substr(0, 100)), std::string::npos) << entry;
        }
    }
}

TEST_F(BuilderTest, FailedSyncOfEntryOrSpoolDirectoryFailsTheBuild) {
    // The entry exists only once it and its name are on disk: either sync failing is a
    // failed build, never a message reported as queued.
    for (const char* failing : {kEntry, "/SPOOL"}) {
        SCOPED_TRACE(failing);
        korvo_test::FaultScope faults;
        faults.fail_fsync(failing);
        EXPECT_EQ(build_message(in_spool(kEntry), in_spool(kBody), "joe", "bob@remote.test", "", "",
                                "", false),
                  0);
        EXPECT_NE(syslog().find("Hdr queue " + in_spool(kEntry) + " error"), std::string::npos);
    }
}

}  // namespace
}  // namespace korvo::test
