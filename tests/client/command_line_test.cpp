// The client's command line: which job each form selects, the option parser that fills
// message_fields, and the reduction of address fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/command_line.h"
#include "client/state.h"
#include "common/config.h"
#include "platform/event.h"
#include "platform/ui.h"
#include "tests/support/support.h"

namespace {

using namespace korvo::client;

// One command line and the choice expected for it. A command of 0 means the interactive program,
// and for it command_mode is not compared.
struct FormCase {
    const char* line;
    unsigned command;
    bool exit_after_run;
    bool command_mode;
};

// The order of the tests decides when a line holds several options: -qr wins over -t, and -f wins
// over -t on either side of it. The search knows nothing of quotes, so the -t inside a quoted
// subject still selects composing. A line longer than three characters that matches nothing is
// taken as a queue entry path.
TEST(ChooseCommand, FormsAreTestedInOrderBySubstring) {
    const std::vector<FormCase> cases = {
        {"", 0, false, false},
        {"-qr", 0, false, false},  // three characters: interactive
        {"abc", 0, false, false},
        {"-qr ", kCmdProcessAll, true, false},
        {"-t joe -qr -x", kCmdProcessAll, true, false},
        {"SEND", kCmdCreateMessage, false, true},
        {"send", kCmdProcessPath, false, true},  // lower case is a queue entry path
        {"-sq -x", kCmdShowQueues, false, true},
        {"-t joe -f note.txt", kCmdSendFile, false, true},
        {"-f note.txt -t joe", kCmdSendFile, false, true},
        {"-i note.txt", kCmdCompose, false, true},
        {"-s \"use -t here\"", kCmdCompose, false, true},
        {"-tjoe -sHello", kCmdProcessPath, false, true},  // no option string matches
        {"/var/spool/my mail/QHDR0001.GSC", kCmdProcessPath, false, true},
    };
    for (const FormCase& c : cases) {
        CommandChoice choice = choose_command(c.line);
        EXPECT_EQ(choice.command, c.command) << c.line;
        EXPECT_EQ(choice.exit_after_run, c.exit_after_run) << c.line;
        // The interactive choice leaves the other members unchecked. Among the real commands
        // with_text is false for kCmdCreateMessage alone, since that form carries no arguments to
        // hand on.
        if (c.command != 0) {
            EXPECT_EQ(choice.command_mode, c.command_mode) << c.line;
            EXPECT_EQ(choice.with_text, c.command != kCmdCreateMessage) << c.line;
        }
    }
}

TEST(ChooseCommand, ShowCommandOfTheMainWindow) {
    using plat::SW_SHOWMINIMIZED, plat::SW_SHOWMINNOACTIVE, plat::SW_SHOWNORMAL;
    // Queue jobs start minimised without taking the focus, whatever show value is passed in. The
    // send-file line is tried with both values of the last argument: false minimises the window,
    // true keeps the passed value, as the interactive start does.
    EXPECT_EQ(show_command_for(choose_command("-qr "), SW_SHOWNORMAL, true), SW_SHOWMINNOACTIVE);
    EXPECT_EQ(show_command_for(choose_command("QHDR0001.GSC"), SW_SHOWNORMAL, false),
              SW_SHOWMINNOACTIVE);
    EXPECT_EQ(show_command_for(choose_command("-t a -f b"), SW_SHOWNORMAL, false),
              SW_SHOWMINIMIZED);
    EXPECT_EQ(show_command_for(choose_command("-t a -f b"), SW_SHOWNORMAL, true), SW_SHOWNORMAL);
    EXPECT_EQ(show_command_for(choose_command(""), SW_SHOWNORMAL, false), SW_SHOWNORMAL);
}

// client_command_line joins argv back into the single string that choose_command and
// parse_send_arguments work on. A lone argument stays bare, so a queue path with a blank is not
// wrapped in quotes; among several arguments the values are quoted and the options are not.
TEST(ClientCommandLine, ValuesWithBlanksOrHyphensStayWhole) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{"/spool dir/QHDR0001.GSC"}, "/spool dir/QHDR0001.GSC"},  // one argument: as it is
        {{"-qr", "-x"}, "-qr -x"},
        {{"-t", "mary-ann", "-s", "Hello world", "-f", "/home/me/my-notes.txt"},
         "-t \"mary-ann\" -s \"Hello world\" -f \"/home/me/my-notes.txt\""},
    };
    for (const Case& c : cases) {
        // Element 0 is the program name, which must not show up in the joined line.
        std::vector<char*> argv = {const_cast<char*>("korvo1")};
        // The loop variable has to be a reference: argv keeps the c_str() pointers, and a copy of
        // the string would be gone before the call below.
        for (const std::string& a : c.args)
            argv.push_back(const_cast<char*>(a.c_str()));
        EXPECT_EQ(client_command_line(static_cast<int>(argv.size()), argv.data()), c.line);
    }
    // What the parser makes of such a line.
    korvo_test::MailTree tree;
    tree.load("GSC");
    reset_client_state();
    // The quotes carry the meaning here. Unquoted, mary-ann would end at its hyphen and leave the
    // To field with just "mary".
    parse_send_arguments("-t \"mary-ann\" -s \"Hello world\" -f \"/home/me/my-notes.txt\"");
    EXPECT_EQ(message_fields.to, "mary-ann");
    EXPECT_EQ(message_fields.subject, "Hello world");
    EXPECT_EQ(message_fields.include_path, "/home/me/my-notes.txt");
}

// strip_address rewrites its argument in place and returns the new length. A list without angle
// brackets keeps its spacing, as "a@x, b@y" does, but once an item has brackets the list is
// rebuilt with bare commas. "Bloggs" before a comma has no @, so it is dropped as part of the name
// that follows it. A missing closing bracket does not lose the address.
TEST(StripAddress, ReducesEachAddressOfAField) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"joe", "joe"},
        {"Joe Bloggs<joe@x.org>", "joe@x.org"},
        {"Joe <joe@x.org> (work)", "joe@x.org"},
        {"joe@x.org (Joe, at work)", "joe@x.org"},
        {"joe@x.org \t\r\n", "joe@x.org"},
        {"<joe@x.org", "joe@x.org"},
        {"a@x, b@y", "a@x, b@y"},
        {"Joe <a@x>, Ann <b@y>", "a@x,b@y"},
        {"a@x, Ann <b@y>", "a@x,b@y"},
        {"Bloggs, Joe <joe@x>", "joe@x"},  // the comma of a display name
        {"joe, ann", "joe, ann"},
    };
    for (const auto& [in, out] : cases) {
        // Works on a copy because the call changes the string, while the case itself is still
        // needed for the messages.
        std::string text = in;
        EXPECT_EQ(strip_address(text), out.size()) << in;
        EXPECT_EQ(text, out) << in;
    }
}

// Sets up two users: alice, the current one, has no MAILADDR and so sends as alice@localhost,
// while bob has an address of his own. The keys are written before tree.load reads the
// configuration, and the client state is reset after it.
class SendArguments : public ::testing::Test {
  protected:
    void SetUp() override {
        tree.ini("_MAIL", "USERID", "alice");
        tree.ini("bob", "MAILADDR", "Bob.Builder@site.test");
        tree.load("GSC");
        reset_client_state();
        plat::headless::clear_scripts();
    }
    // The headless scripts live outside the fixture, so they are cleared here too and cannot reach
    // the next test.
    void TearDown() override { plat::headless::clear_scripts(); }
    korvo_test::MailTree tree{{"alice", "bob"}};
};

// The fields expected after parsing one line; an empty string means that the field must be empty,
// not that it is left unchecked.
struct ParseCase {
    const char* line;
    const char* to;
    const char* cc;
    const char* bcc;
    const char* subject;
    const char* include;
    bool registered;
    bool unknown_arg;
};

TEST_F(SendArguments, FillsTheFieldsFromTheOptions) {
    // Quotes of either kind protect hyphens and blanks. -r takes no value, so in "-s Hello -r yes"
    // the text after it goes on with the subject: "Hello " and "yes" make "Hello yes". A repeated
    // option replaces the earlier value, and a lone hyphen at the end is passed over without a
    // message.
    const std::vector<ParseCase> cases = {
        {"-t joe -c ann -b bob -s \"Hello world\" -f note.txt", "joe", "ann", "bob", "Hello world",
         "note.txt", false, false},
        // An unquoted value ends at the next option and keeps its blank (subject only).
        {"-t joe -s Hello world -c x", "joe", "x", "", "Hello world ", "", false, false},
        {"ignored text -t joe", "joe", "", "", "", "", false, false},
        {"-t \"Joe Bloggs\" <joe@x.org> -s hi", "joe@x.org", "", "", "hi", "", false, false},
        {"-s 'it is -t' -t a", "a", "", "", "it is -t", "", false, false},
        {"-s Hello -r yes", "", "", "", "Hello yes", "", true, false},
        {"-r -t joe", "joe", "", "", "", "", true, false},
        {"-i C:\\notes\\a.txt", "", "", "", "", "C:\\notes\\a.txt", false, false},
        {"-t joe\n-c ann", "joe", "", "", "", "", false, false},  // cut at the line feed
        {"-t a -t b", "b", "", "", "", "", false, false},
        // A hyphen inside an unquoted value starts an option: "-a" is unknown.
        {"-t mary-ann -s x", "mary", "", "", "", "", false, true},
        {"-t joe -", "joe", "", "", "", "", false, false},
        {"-t \"Joe <a@x>, Ann <b@y>\"", "a@x,b@y", "", "", "", "", false, false},
    };
    for (const ParseCase& c : cases) {
        // The list of message boxes grows from case to case, so each case compares against the
        // count taken before its own call.
        std::size_t boxes = plat::headless::message_boxes().size();
        // message_fields is not reset between the cases, so the empty expectations also show that
        // each call clears what the previous line left.
        parse_send_arguments(c.line);
        EXPECT_EQ(message_fields.to, c.to) << c.line;
        EXPECT_EQ(message_fields.cc, c.cc) << c.line;
        EXPECT_EQ(message_fields.bcc, c.bcc) << c.line;
        EXPECT_EQ(message_fields.subject, c.subject) << c.line;
        EXPECT_EQ(message_fields.include_path, c.include) << c.line;
        EXPECT_EQ(message_fields.registered, c.registered) << c.line;
        EXPECT_EQ(message_fields.sender, "alice@localhost") << c.line;
        const auto& shown = plat::headless::message_boxes();
        // Must stop the test on failure, because back() below needs a box to exist.
        ASSERT_EQ(shown.size(), boxes + (c.unknown_arg ? 1 : 0)) << c.line;
        if (c.unknown_arg) {
            EXPECT_EQ(shown.back().caption, "unknown arg");
            // The box shows the rest of the line from the offending hyphen. Parsing ends there, so
            // the -s x of that case never sets the subject.
            EXPECT_EQ(shown.back().text, "-ann -s x");
        }
    }
}

// The sender is worked out after -u has switched the user, so it comes from bob's MAILADDR and not
// from alice's default.
TEST_F(SendArguments, UserOptionChangesUserAndSender) {
    parse_send_arguments("-u bob -t joe");
    EXPECT_EQ(korvo::program_settings.user_id, "bob");
    EXPECT_EQ(message_fields.sender, "Bob.Builder@site.test");
    // A user-ID longer than its field is refused and the previous one stays.
    parse_send_arguments("-u averyveryverylonguserid -t joe");
    EXPECT_EQ(korvo::program_settings.user_id, "bob");
}

// Both the BCC key and opt_bcc are needed. The stored address follows a typed one after a comma,
// stands alone when no -b is given, and is left out when the option is off even though the key is
// still there.
TEST_F(SendArguments, ConfiguredBccIsAppended) {
    tree.ini("alice", "BCC", "archive@site.test");
    client_state.options.opt_bcc = true;
    parse_send_arguments("-t joe -b Bob <bob@x>");
    EXPECT_EQ(message_fields.bcc, "bob@x,archive@site.test");
    parse_send_arguments("-t joe -s x");
    EXPECT_EQ(message_fields.bcc, "archive@site.test");
    client_state.options.opt_bcc = false;
    parse_send_arguments("-t joe -s x");
    EXPECT_EQ(message_fields.bcc, "");
}

// An address field of 600 characters is dropped whole with a message, and parsing goes on to the
// subject. A cut address would name a different mailbox; a long subject loses nothing but its
// tail, so 300 characters become 255.
TEST_F(SendArguments, OverlongAddressFieldIsRefusedNotCut) {
    std::string many(600, 'a');
    parse_send_arguments("-t " + many + " -s x");
    EXPECT_EQ(message_fields.to, "");
    EXPECT_EQ(message_fields.subject, "x");
    ASSERT_FALSE(plat::headless::message_boxes().empty());
    std::string subject(300, 's');
    parse_send_arguments("-t joe -s " + subject);
    EXPECT_EQ(message_fields.subject.size(), 255u);
}

}  // namespace
