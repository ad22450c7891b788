// The local host identity of the three programs, arranged through the stack's HOSTS file and
// the machine-name override: which name wins, the lines logged, and the warning boxes.
#include <arpa/inet.h>

#include "common/host.h"
#include "tests/common/net_fixture.h"

namespace {

using korvo_test::NetTest;

// Checks which name the programs take for the local machine, and what they log or show when the
// lookups fail. For each case arrange sets the HOSTNAME key and the system name and clears earlier
// results; then a resolve function runs and fills the globals local_host_name and local_addresses.
// The agent and client share resolve_local_host, while the server has its own function with
// different rules. Log text is taken through new_log after each case.
constexpr const char* kNone = nullptr;
constexpr char kAgentBox[] = "Failed to resolve local host name.  You MAY have problems.";
constexpr char kClientBox[] =
    "You MAY have problems as \"gethostname\" failed.\nAdd local system to stack's HOSTS file.";
constexpr char kServerBox[] =
    "You WILL have problems since \"gethostname\" failed.\nAdd your local name to your "
    "stack's HOSTS file.";

class HostTest : public NetTest {
  protected:
    void SetUp() override {
        NetTest::SetUp();
        tree.hosts({"127.0.0.5 box.test", "127.0.0.5 mail.test", "10.9.9.9 other.test",
                    "127.0.0.1 LOCALHOST", "127.0.0.21 many", "127.0.0.22 many", "127.0.0.23 many",
                    "127.0.0.24 many", "127.0.0.25 many", "127.0.0.26 many"});
        // Discards what was logged during setup, so the first case sees only its own lines.
        new_log();
    }
    // A null hostname leaves the key out; a null system_name makes gethostname fail.
    void arrange(const char* hostname, const char* system_name) {
        tree.ini("_GLOBAL", "HOSTNAME", hostname);
        if (system_name) {
            ws::set_host_name_override(std::string(system_name));
        } else {
            ws::set_host_name_override(std::nullopt, true);
        }
        // Without clearing, a name, address or box left by the previous case could satisfy the
        // checks of the next.
        korvo::local_host_name.clear();
        korvo::local_addresses.clear();
        plat::headless::clear_scripts();
    }
    // Gives the text of the last box shown, or an empty string when there was none, which matches
    // the "" in the case tables.
    std::string box_text() const {
        const auto& boxes = plat::headless::message_boxes();
        return boxes.empty() ? "" : boxes.back().text;
    }
};

struct ClientCase {
    const char* title;
    korvo::Program program;
    const char* hostname;     // nullptr: no key
    const char* system_name;  // nullptr: gethostname fails
    bool network_absent;
    const char* expected;
    const char* box;  // "" when none
    const char* log;  // a line expected in the log, "" when none
};

TEST_F(HostTest, ClientAndAgentPreferAHostnameThatNamesThisMachine) {
    const ClientCase cases[] = {
        {"HOSTNAME on one of our addresses", korvo::Program::agent, "mail.test", "box.test", false,
         "mail.test", "", ""},
        {"HOSTNAME of another machine", korvo::Program::agent, "other.test", "box.test", false,
         "box.test", "", ""},
        {"HOSTNAME that does not resolve", korvo::Program::agent, "gone.test", "box.test", false,
         "box.test", "", ""},
        {"gethostname fails, HOSTNAME resolves", korvo::Program::agent, "mail.test", kNone, false,
         "mail.test", "", ""},
        {"nothing at all (agent)", korvo::Program::agent, kNone, kNone, false, "LOCALHOST",
         kAgentBox, ""},
        {"nothing at all (client)", korvo::Program::client, kNone, kNone, false, "LOCALHOST",
         kClientBox, ""},
        {"LOCALHOST on loopback, not ours", korvo::Program::agent, "LOCALHOST", "box.test", false,
         "box.test", "", ""},
        {"system name that does not resolve", korvo::Program::agent, kNone, "lost.test", false,
         "lost.test", "", "gethostbyname: Authoritive: Host not found"},
        {"client without network keeps HOSTNAME", korvo::Program::client, "gone.test", kNone, true,
         "gone.test", "", ""},
        {"client without network or HOSTNAME", korvo::Program::client, kNone, "box.test", true,
         "LOCALHOST", "", ""},
        {"HOSTNAME kept when the system name does not resolve", korvo::Program::agent, "mail.test",
         "lost.test", false, "mail.test", "", "gethostbyname: Authoritive: Host not found"},
    };
    for (const ClientCase& c : cases) {
        SCOPED_TRACE(c.title);
        arrange(c.hostname, c.system_name);
        korvo::program_settings.program = c.program;
        // The result is 1 even when every lookup fails; the box and the fallback name are the only
        // signs of trouble.
        EXPECT_EQ(korvo::resolve_local_host(c.network_absent), 1);
        EXPECT_EQ(korvo::local_host_name, c.expected);
        EXPECT_EQ(box_text(), c.box);
        if (*c.box) {
            EXPECT_EQ(plat::headless::message_boxes().back().caption, "KORVO SMTP Client");
        }
        std::string log = new_log();
        if (*c.log) {
            EXPECT_NE(log.find(c.log), std::string::npos) << log;
        } else {
            // The prefix covers both gethostname and gethostbyname. A failing gethostname is
            // therefore not logged here, whereas the server logs it.
            EXPECT_EQ(log.find("gethost"), std::string::npos) << log;
        }
    }
}

TEST_F(HostTest, ServerTakesTheSystemNameAndUpToFiveAddresses) {
    // HOSTNAME is set as well, to show that the server ignores it while the system name works.
    arrange("mail.test", "many");
    EXPECT_EQ(korvo::resolve_local_host_server(), 1);
    EXPECT_EQ(korvo::local_host_name, "many");
    std::vector<std::uint32_t> first_five;
    for (int i = 21; i <= 25; ++i)
        first_five.push_back(::htonl(0x7F000000u | i));
    EXPECT_EQ(korvo::local_addresses, first_five);
    EXPECT_EQ(box_text(), "");

    struct Case {
        const char* hostname;
        const char* system_name;
        const char* expected;
        const char* log;
    };
    // The server uses HOSTNAME only when gethostname fails, and "unknown" when that key is missing
    // too. A system name that does not resolve is still kept: lost.test stays although mail.test
    // would resolve, the opposite of the agent's choice.
    const Case failing[] = {
        {"mail.test", kNone, "mail.test", "gethostname: "},
        {kNone, kNone, "unknown", "gethostname: "},
        {"mail.test", "lost.test", "lost.test", "gethostbyname: Authoritive: Host not found"},
    };
    for (const Case& c : failing) {
        SCOPED_TRACE(c.expected);
        arrange(c.hostname, c.system_name);
        EXPECT_EQ(korvo::resolve_local_host_server(), 1);
        EXPECT_EQ(korvo::local_host_name, c.expected);
        // No addresses are stored in these cases, not even for mail.test, which has one in the
        // HOSTS file.
        EXPECT_TRUE(korvo::local_addresses.empty());
        EXPECT_EQ(box_text(), kServerBox);
        EXPECT_EQ(plat::headless::message_boxes().back().caption, "KORVO SMTP Server");
        EXPECT_NE(new_log().find(c.log), std::string::npos);
    }
}

}  // namespace
