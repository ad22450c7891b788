// Message assembly and queueing against a temporary mail tree: the MIME layout of a message
// with attachments and a signature (checked with Python's email module as well), the plain
// layout, sending at once or later, failures that must leave no half pair in the spool, and
// a file of the command line sent as text or, when binary, as an attachment.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "client/assembly.h"
#include "client/attachments.h"
#include "client/command_line.h"
#include "client/state.h"
#include "common/config.h"
#include "common/exit_status.h"
#include "delivery/builder.h"
#include "platform/event.h"
#include "platform/ui.h"
#include "tests/support/support.h"

namespace {

using namespace korvo::client;
using korvo_test::read_file;
using korvo_test::write_file;

// A clock that stands still makes two messages fall into the same second, however slowly the test
// runs.
std::time_t fixed_time() {
    return 1700000000;
}

// Gives each test its own mail tree with the users alice and bob, a main window and cleared client
// state. The helpers look at the two visible results of a send: the files in the spool and the
// command posted to the message queue.
class Assembly : public ::testing::Test {
  protected:
    void SetUp() override {
        tree.ini("_MAIL", "USERID", "alice");
        tree.load("GSC");
        // The event layer, client state, command mode and attachments are shared by the whole
        // process, so whatever an earlier test left is cleared here before the user's settings are
        // read.
        plat::reset_event_layer();
        reset_client_state();
        set_command_mode(false);
        clear_attachments();
        read_user_settings();
        korvo::builder_settings.clock = nullptr;
        plat::WindowSpec desc;
        desc.class_name = "KORVO1";
        desc.title = "test";
        // Each message goes to the default procedure, so a close request really destroys the
        // window. Tests use is_window afterwards to see whether the client ended itself.
        desc.proc = [](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
            return plat::def_window_proc(h, m, w, l);
        };
        client_state.main_window = plat::create_window(desc);
    }
    void TearDown() override {
        // The builder settings outlive the fixture. A test that installed fixed_time must not
        // leave later ones with a stopped clock.
        korvo::builder_settings.clock = nullptr;
        clear_attachments();
        plat::reset_event_layer();
    }

    // Returns bare file names. A queued message is a pair, a QHDR entry and a DBDY body file, so
    // tests count both prefixes to find half pairs.
    std::vector<std::string> spool_files(const std::string& prefix) {
        std::vector<std::string> out;
        // Searching backwards from position 0 can only match at the very start of the name, which
        // makes this a prefix test.
        for (const std::string& n : korvo_test::list_dir(tree.spool()))
            if (n.rfind(prefix, 0) == 0) out.push_back(n);
        return out;
    }
    // The one client body file in the spool.
    std::string spool_body() {
        auto bodies = spool_files("DBDY");
        // A wrong count is recorded as a failure but does not stop the test, so the next line must
        // cope with an empty list. The caller then gets an empty path.
        EXPECT_EQ(bodies.size(), 1u);
        return bodies.empty() ? std::string() : tree.spool() + "/" + bodies[0];
    }
    // The command 8002 that queue_message posted, if any.
    bool posted_send(unsigned& number) {
        // Messages are taken off the queue while searching, so the ones ahead of the command are
        // lost and a second call looks only at what follows. When nothing is found, number keeps
        // its old value.
        plat::MSG msg;
        while (plat::peek_message(msg, true)) {
            if (msg.message == plat::WM_COMMAND && msg.wParam == kCmdProcessNumber) {
                // The message number is the low 16 bits of lParam, which fits the four hex digits
                // in the name of the queue entry.
                number = static_cast<unsigned>(msg.lParam & 0xFFFF);
                return true;
            }
        }
        return false;
    }
    // Files are placed in the root of the tree, outside the spool, so they do not disturb the
    // counts made by spool_files. An existing file of the same name is replaced.
    std::string file(const std::string& name, const std::string& bytes) {
        std::string path = tree.root() + "/" + name;
        write_file(path, bytes);
        return path;
    }
    int attach(const std::string& path) {
        int r = add_attachment(client_state.main_window, path);
        // The counter goes up only when add_attachment reports 1, so a file that was refused is
        // not counted.
        if (r == 1) ++attachment_count;
        return r;
    }
    bool run_python_check(const std::vector<std::string>& args) {
        // Every argument is put in single quotes so that blanks and the "|" between the fields of
        // a part description survive the shell. An argument must therefore not contain a single
        // quote itself.
        std::string cmd = "/usr/bin/python3 '" KORVO_SOURCE_DIR "/tests/client/mime_check.py'";
        for (const std::string& a : args)
            cmd += " '" + a + "'";
        return std::system(cmd.c_str()) == 0;
    }
    korvo_test::MailTree tree{{"alice", "bob"}};
};

TEST_F(Assembly, AttachmentsAndSignatureFormMultipartMessage) {
    std::string text = file("notes.txt", "first line\r\nsecond line\r\n");
    std::string binary;
    // 300 bytes run through all 256 values and then start again. The zero bytes and control
    // characters among them make the file count as binary, so it is sent as base64.
    for (int i = 0; i < 300; ++i)
        binary += static_cast<char>(i % 256);
    std::string bin = file("data.bin", binary);
    std::string sig = tree.user_dir("alice") + "/signatur.txt";
    write_file(sig, "-- \r\nAlice\r\n");
    // The text file is attached first and the binary second. The checks below expect them the
    // other way round, because the newest attachment is written first.
    ASSERT_EQ(attach(text), 1);
    ASSERT_EQ(attach(bin), 1);

    compose_fields fields{"bob", "", "", "Files", "Here they are.\r\n"};
    ASSERT_EQ(send_composed_message(fields), 1);
    // A successful send clears both the counter and the list, so the next message starts without
    // attachments.
    EXPECT_EQ(attachment_count, 0);
    EXPECT_TRUE(attachment_list.empty());

    std::string body = read_file(spool_body());
    std::string b = kMimeBoundary;
    // Newest first: the binary part, then the text part; the signature closes the message.
    std::size_t bin_at = body.find("Content-Type: application/octet-stream; name=\"data.bin\"");
    std::size_t text_at = body.find(
        "Content-Type: text/plain; name=\"notes.txt\"\r\n"
        "Content-Transfer-Encoding: binary\r\n\r\n"
        "first line\r\nsecond line\r\n\r\n");
    // The signature is a text part of its own. Its last line end is followed by one more CR LF
    // that belongs to the boundary, and the final boundary carries two extra hyphens.
    std::string closing = "--" + b + "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" +
                          "-- \r\nAlice\r\n\r\n--" + b + "--\r\n";
    std::size_t sig_at = body.find(closing);
    ASSERT_NE(bin_at, std::string::npos);
    ASSERT_NE(text_at, std::string::npos);
    ASSERT_NE(sig_at, std::string::npos);
    // Newest first, by file name alone: where the files came from stays with the sender.
    EXPECT_NE(body.find("X-Attachments: data.bin;notes.txt;\r\n"), std::string::npos)
        << body.substr(0, 600);
    EXPECT_EQ(body.find(tree.root()), std::string::npos);
    // The comparisons of positions need all three searches to have succeeded, which is why the
    // checks against npos above are fatal ones.
    EXPECT_LT(bin_at, text_at);
    EXPECT_LT(text_at, sig_at);
    EXPECT_EQ(body.size(), sig_at + closing.size());  // nothing after the closing line
    // 300 bytes: five lines of 72 characters and one of 40.
    std::size_t lines_at = body.find("base64\r\n\r\n", bin_at) + 10;
    for (int i = 0; i < 5; ++i) {
        std::size_t end = body.find("\r\n", lines_at);
        EXPECT_EQ(end - lines_at, 72u);
        lines_at = end + 2;
    }
    EXPECT_EQ(body.find("\r\n", lines_at) - lines_at, 40u);

    // Python's parser has to find the text, both attachments byte for byte and the signature, so
    // the layout is not judged only by string searches that share our own assumptions.
    EXPECT_TRUE(run_python_check({spool_body(), "Here they are.",
                                  "application/octet-stream|data.bin|" + bin + "|exact",
                                  "text/plain|notes.txt|" + text + "|exact", "--sig", sig}));
    unsigned number = 0;
    // Sending at once posts a command with the message number. The same number, as four upper-case
    // hex digits, must name the entry in the spool.
    EXPECT_TRUE(posted_send(number));
    char entry[32];
    std::snprintf(entry, sizeof entry, "QHDR%04X.GSC", number);
    EXPECT_TRUE(korvo_test::exists(tree.spool() + "/" + entry)) << entry;
    EXPECT_NE(read_file(tree.syslog()).find("Queued AA"), std::string::npos);
}

TEST_F(Assembly, Base64LinesOfABinaryPart) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> lines;
    };
    // Three bytes become four characters, so 54 bytes fill one line of 72. With 55, the one byte
    // left over gets a line of its own with two padding signs.
    const std::vector<Case> cases = {{3, {4}}, {54, {72}}, {55, {72, 4}}};
    for (const Case& c : cases) {
        // Nothing is sent here, so the attachment of the previous case would otherwise still be in
        // the list and be written again.
        clear_attachments();
        std::string bytes(c.size, '\x01');
        ASSERT_EQ(attach(file("bin" + std::to_string(c.size), bytes)), 1);
        std::string temp = file("part" + std::to_string(c.size) + ".tmp", "");
        ASSERT_TRUE(append_attachments(client_state.main_window, temp));
        std::string part = read_file(temp);
        std::size_t at = part.find("base64\r\n\r\n");
        ASSERT_NE(at, std::string::npos) << part;
        std::vector<std::size_t> lines;
        // Collects the length of each run that ends in CR LF after the part header. An unwanted
        // blank line would show up as an extra 0 in the list.
        for (std::size_t p = at + 10, end; (end = part.find("\r\n", p)) != std::string::npos;
             p = end + 2)
            lines.push_back(end - p);
        EXPECT_EQ(lines, c.lines) << c.size;
        if (c.size == 55) {
            EXPECT_EQ(part.substr(part.size() - 4), "==\r\n");
        }
    }
}

TEST_F(Assembly, EncodedTextAttachmentHasLfLineEnds) {
    client_state.options.opt_sig = false;
    // SetUp has already read the user's settings by now, so the test depends on this value being
    // looked up later, while attaching or sending.
    tree.ini("alice", "OPT_ATTACH", "1");
    std::string text = file("two.txt", "one\r\ntwo\r\n");
    ASSERT_EQ(attach(text), 1);
    compose_fields fields{"bob", "", "", "Encoded", "x"};
    ASSERT_EQ(send_composed_message(fields), 1);
    std::string body = read_file(spool_body());
    // With LF line ends the text has 8 bytes, which makes 12 base64 characters. Had the CRs been
    // kept, the 10 bytes would have needed 16.
    EXPECT_NE(body.find("Content-Type: text/plain; name=\"two.txt\"\r\n"
                        "Content-Transfer-Encoding: base64\r\n\r\nb25lCnR3bwo=\r\n"),
              std::string::npos);
    // The last field tells the checker to compare with LF line ends, as the decoded part is no
    // longer equal to the file byte for byte.
    EXPECT_TRUE(run_python_check({spool_body(), "x", "text/plain|two.txt|" + text + "|lf"}));
}

// Each text part is labelled by what it holds; a 7-bit user gets quoted-printable text and
// base64 text attachments. Python's email reads every piece back as written.
TEST_F(Assembly, TextInAnyLanguageIsLabelledPerPart) {
    const std::string body_text =
        "Gr\xc3\xbc\xc3\x9f"
        "e, \xe6\x97\xa5\xe6\x9c\xac\r\nline";
    const std::string note_text = "\xe2\x9c\x93 done\r\n";
    std::string note = file("\xc3\xbc.txt", note_text);
    write_file(tree.user_dir("alice") + "/signatur.txt", "-- \r\nJ\xc3\xb6rg\r\n");
    for (bool seven_bit : {false, true}) {
        SCOPED_TRACE(seven_bit);
        client_state.options.opt_7bit = seven_bit;
        // The attachment is added in each pass because a successful send empties the list.
        ASSERT_EQ(attach(note), 1);
        compose_fields fields{"J\xc3\xb6rg <bob>", "", "", "\xc3\x9c", body_text};
        ASSERT_EQ(send_composed_message(fields), 1);
        const std::string body_file = spool_body();
        std::string body = read_file(body_file);
        const char* encoding = seven_bit ? "quoted-printable" : "8bit";
        EXPECT_NE(body.find(std::string("--") + kMimeBoundary +
                            "\r\nContent-Type: text/plain; charset=utf-8\r\n"
                            "Content-Transfer-Encoding: " +
                            encoding + "\r\n\r\n"),
                  std::string::npos)
            << body;
        // A file name outside ASCII uses the extended name* form with its charset and percent
        // escapes: the two UTF-8 bytes of the letter become %C3%BC.
        EXPECT_NE(body.find(std::string("Content-Type: text/plain; charset=utf-8; "
                                        "name*=utf-8''%C3%BC.txt\r\nContent-Transfer-Encoding: ") +
                            (seven_bit ? "base64" : "binary")),
                  std::string::npos)
            << body;
        // Unpacking into three names also fails if there are more or fewer parts. Line ends are
        // reduced to LF before the comparison, and only the 7-bit pass, marked by the second
        // argument, demands that the whole message is ASCII.
        const std::string script =
            "import email, email.policy, sys\n"
            "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), "
            "policy=email.policy.default)\n"
            "text, note, sig = m.iter_parts()\n"
            "got = (m['Subject'], str(m['To']), text.get_content(), note.get_filename(), "
            "note.get_content(), sig.get_content())\n"
            "want = ('\\u00dc', 'J\\u00f6rg <bob@localhost>', 'Gr\\u00fc\\u00dfe, "
            "\\u65e5\\u672c\\nline\\n', "
            "'\\u00fc.txt', '\\u2713 done\\n', '-- \\nJ\\u00f6rg\\n')\n"
            "assert [g.replace('\\r\\n', '\\n') for g in got] == list(want), got\n"
            "assert sys.argv[2] == '0' or m.as_bytes().isascii()\n";
        const std::string check = tree.root() + "/check.py";
        write_file(check, script);
        EXPECT_EQ(std::system(("/usr/bin/python3 '" + check + "' '" + body_file + "' " +
                               (seven_bit ? "1" : "0"))
                                  .c_str()),
                  0);
        // Body file and posted command are removed before the next pass, since spool_body expects
        // exactly one body in the spool.
        std::filesystem::remove(body_file);
        plat::MSG msg;
        while (plat::peek_message(msg, true)) {
        }
    }
}

TEST_F(Assembly, PlainMessageSignatureFollowsTheText) {
    write_file(tree.user_dir("alice") + "/signatur.txt", "Alice\r\n");
    compose_fields fields{"bob", "", "", "Plain", "Hello"};
    ASSERT_EQ(send_composed_message(fields), 1);
    std::string body = read_file(spool_body());
    EXPECT_NE(body.find("Content-Type: text/plain; charset=us-ascii\r\n"), std::string::npos);
    EXPECT_EQ(body.find(kMimeBoundary), std::string::npos);
    std::size_t blank = body.find("\r\n\r\n");
    ASSERT_NE(blank, std::string::npos);
    // The text had no line end of its own, so one is added before the signature follows directly.
    // The offset of 4 skips the blank line that ends the header.
    EXPECT_EQ(body.substr(blank + 4), "Hello\r\nAlice\r\n");
}

TEST_F(Assembly, SameSecondGivesTwoPairs) {
    korvo::builder_settings.clock = fixed_time;
    client_state.options.opt_sig = false;
    compose_fields one{"bob", "", "", "One", "first"};
    compose_fields two{"bob", "", "", "Two", "second"};
    ASSERT_EQ(send_composed_message(one), 1);
    ASSERT_EQ(send_composed_message(two), 1);
    auto entries = spool_files("QHDR");
    auto bodies = spool_files("DBDY");
    ASSERT_EQ(entries.size(), 2u);
    ASSERT_EQ(bodies.size(), 2u);
    std::string a = read_file(tree.spool() + "/" + bodies[0]);
    std::string b = read_file(tree.spool() + "/" + bodies[1]);
    // Exactly one of the two bodies may hold "first". Comparing the two answers for inequality
    // checks this without assuming which message got the name that is listed first.
    EXPECT_NE(a.find("first") == std::string::npos, b.find("first") == std::string::npos);
}

TEST_F(Assembly, QueueForLaterEndsTheProgramWithoutLogging) {
    client_state.options.queue_later = true;
    compose_fields fields{"bob", "", "", "Later", "text"};
    ASSERT_EQ(send_composed_message(fields), 1);
    // The entry stays in the spool for later, while the window is closed and no send command is
    // posted.
    EXPECT_EQ(spool_files("QHDR").size(), 1u);
    EXPECT_EQ(read_file(tree.syslog()).find("Queued"), std::string::npos);
    EXPECT_FALSE(plat::is_window(client_state.main_window));  // closed
    unsigned number;
    EXPECT_FALSE(posted_send(number));
}

TEST_F(Assembly, UnreadableBodyLeavesNoPairAndIsReported) {
    // In command mode a failed send also has to end the program, which the last check sees by the
    // window being gone.
    set_command_mode(true);
    std::string missing = tree.root() + "/gone.txt";
    EXPECT_EQ(queue_message("alice@localhost", "bob", "", "", "s", false, missing), 0);
    EXPECT_TRUE(spool_files("QHDR").empty());
    EXPECT_TRUE(spool_files("DBDY").empty());
    std::string log = read_file(tree.syslog());
    // The failure is logged twice with the same path: once where the file could not be opened, and
    // once for the message that was given up.
    EXPECT_NE(log.find("Failed to open " + missing), std::string::npos);
    EXPECT_NE(log.find("File send error of " + missing + ", AA"), std::string::npos);
    EXPECT_FALSE(plat::is_window(client_state.main_window));  // a command-line job ends
}

TEST_F(Assembly, TemporaryBodyFileIsDeletedIncludeFileIsKept) {
    client_state.options.queue_later = true;
    std::string kept = file("note.txt", "keep me\r\n");
    // The upper-case extension shows that the test for a temporary file ignores case. A file with
    // that ending is deleted after queueing, whoever made it.
    std::string temp = file("body.TMP", "drop me\r\n");
    EXPECT_EQ(queue_message("a", "bob", "", "", "s", false, kept), 1);
    EXPECT_EQ(queue_message("a", "bob", "", "", "s", false, temp), 1);
    EXPECT_TRUE(korvo_test::exists(kept));
    EXPECT_FALSE(korvo_test::exists(temp));
}

TEST_F(Assembly, IncludeFileLoadsTextOrOffersAttachment) {
    plat::WindowSpec desc;
    desc.class_name = "EDIT";
    // The default procedure is enough here, because the test only reads back the window text that
    // include_file sets.
    desc.proc = [](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
        return plat::def_window_proc(h, m, w, l);
    };
    plat::HWND edit = plat::create_window(desc);
    std::string small = file("small.tmp", "body text\r\n");
    // The path is passed by reference and serves as a result too: it is emptied once the file has
    // been consumed.
    std::string path = small;
    EXPECT_EQ(include_file(edit, path), 1);
    EXPECT_EQ(plat::get_window_text(edit), "body text\r\n");
    EXPECT_TRUE(path.empty());  // a ".tmp" file is consumed
    EXPECT_FALSE(korvo_test::exists(small));

    // Ten characters more than the 60000 the edit window takes, so include_file has to ask. No
    // loads the first 60000, and Yes attaches the whole file.
    std::string big = file("big.txt", std::string(60010, 'z'));
    path = big;
    plat::headless::push_message_box_answer(plat::IDNO);
    EXPECT_EQ(include_file(edit, path), 1);
    EXPECT_EQ(plat::get_window_text(edit).size(), 60000u);
    plat::headless::push_message_box_answer(plat::IDYES);
    // The path can be used again because the first answer left it alone: the file is not a ".tmp"
    // file and so was not consumed.
    EXPECT_EQ(include_file(edit, path), 1);
    EXPECT_EQ(attachment_count, 1);
    ASSERT_EQ(attachment_list.size(), 1u);
    EXPECT_EQ(attachment_list[0].path, big);
}

TEST_F(Assembly, AWriteFailureAnywhereInTheSendQueuesNothingAndTellsTheUser) {
    const std::string temp_dir = tree.root() + "/tmp";
    // A separate directory for temporary files lets the test see that a failed send leaves nothing
    // behind there either.
    std::filesystem::create_directory(temp_dir);
    ::setenv("TMPDIR", temp_dir.c_str(), 1);
    const std::string big(100000, 'w');
    // Each case makes a different write the one that crosses the limit: 100000 bytes go into the
    // body text, the attachment or the signature, and the other pieces stay at 10 bytes or are
    // absent.
    struct Case {
        const char* what;
        std::size_t text;        // bytes of body text
        std::size_t attachment;  // bytes of a text attachment (0: none)
        std::size_t signature;   // bytes of the signature (0: none)
        bool command_mode;
    } cases[] = {
        {"body text", big.size(), 0, 0, false},
        {"attachment", 10, big.size(), 0, true},
        {"signature", 10, 0, big.size(), false},
        {"signature after an attachment", 10, 10, big.size(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A pass can end with the window closed and a failure recorded, so state, failures and
        // window are set up again for each case.
        reset_client_state();
        korvo::reset_failures();
        set_command_mode(c.command_mode);
        client_state.main_window = plat::create_window(
            {.class_name = "KORVO1", .title = "test", .proc = plat::def_window_proc});
        client_state.options.opt_sig = c.signature != 0;
        write_file(tree.user_dir("alice") + "/signatur.txt", big.substr(0, c.signature));
        if (c.attachment != 0) {
            ASSERT_EQ(attach(file("part.txt", big.substr(0, c.attachment))), 1);
        }
        // The list of message boxes grows over the whole loop, so each case compares with the
        // count it started from.
        const std::size_t boxes = plat::headless::message_boxes().size();

        // Files above 64 KB cannot be written, as on a full disk.
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        // Going over the file size limit raises SIGXFSZ, which by default kills the process. With
        // the signal ignored, the write itself fails and the client can report it.
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        // Only the soft limit is lowered. A process may raise that again up to its hard limit, so
        // the old value can be restored without special rights.
        limited.rlim_cur = 65536;
        setrlimit(RLIMIT_FSIZE, &limited);
        testing::internal::CaptureStderr();
        const int result =
            send_composed_message({"bob", "", "", "Big", big.substr(0, c.text) + "\r\n"});
        const std::string err = testing::internal::GetCapturedStderr();
        // Limit and signal handling are put back before the first check, so that no test output or
        // later file is written under the restriction.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);

        EXPECT_EQ(result, 0);
        EXPECT_TRUE(spool_files("QHDR").empty());
        EXPECT_TRUE(spool_files("DBDY").empty());
        EXPECT_TRUE(korvo_test::list_dir(temp_dir).empty());
        EXPECT_TRUE(attachment_list.empty());
        const auto& shown = plat::headless::message_boxes();
        if (c.command_mode) {
            // With 0 passed in, exit_status gives back the recorded failure, or 0 if there was
            // none. Command mode records one and prints a single line, while the window mode shows
            // a box and keeps the status at 0.
            EXPECT_EQ(korvo::exit_status(0), korvo::kExitCantCreate);
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_NE(err.find("Message not sent: writing "), std::string::npos) << err;
            EXPECT_EQ(shown.size(), boxes);
        } else {
            EXPECT_EQ(korvo::exit_status(0), 0);
            ASSERT_EQ(shown.size(), boxes + 1);
            // Position 0 means that the text begins with these words. What follows may vary with
            // the file that could not be written.
            EXPECT_EQ(shown.back().text.find("Message not sent: writing "), 0u);
        }
    }
    ::unsetenv("TMPDIR");
}

TEST_F(Assembly, CommandLineFileIsSentWholeAsTextOrAsAnAttachment) {
    client_state.options.queue_later = true;
    std::string text_bytes, binary_bytes;
    // The text has lines of 99 letters, longer than the usual 72 columns, and 150000 bytes in all,
    // more than the edit window takes. Finding it unchanged shows that it was neither wrapped nor
    // cut. The factor 7 is odd, so the binary bytes run through all 256 values.
    for (int i = 0; i < 150000; ++i) {
        text_bytes += i % 100 == 99 ? '\n' : static_cast<char>('a' + i % 26);
        binary_bytes += static_cast<char>((i * 7) % 256);
    }
    text_bytes.replace(5000, 1, "\x1A");  // past the binary test: read on as any byte
    const std::string text = file("long.txt", text_bytes);
    const std::string binary = file("data.bin", binary_bytes);
    // send_file gets only a path, so sender, recipient and subject have to be in the shared
    // message_fields beforehand.
    message_fields.sender = "alice@localhost";
    message_fields.to = "bob";
    message_fields.subject = "File";

    ASSERT_EQ(send_file(text), 1);
    std::string body = read_file(spool_body());
    // The file has LF line ends and the message CR LF, so the expected text is converted before
    // the search.
    EXPECT_NE(body.find(korvo_test::crlf(text_bytes)), std::string::npos);
    EXPECT_EQ(body.find("multipart"), std::string::npos);
    // The first body must be gone before the second send, because spool_body insists on finding a
    // single one.
    std::filesystem::remove(spool_body());

    ASSERT_EQ(send_file(binary), 1);
    EXPECT_TRUE(korvo_test::exists(binary));  // the user's file stays
    EXPECT_TRUE(run_python_check(
        {spool_body(), "", "application/octet-stream|data.bin|" + binary + "|exact"}));
}

}  // namespace
