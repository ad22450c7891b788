// The name databases: HOSTS, SERVICES and PROTOCOL lines as the stack's files hold them
// (names without case, aliases, comments), dotted-address parsing, the WinSock error
// numbers of failed lookups, and the machine's name with its test override.
#include <gtest/gtest.h>

#include <netdb.h>

#include <cstdlib>

#include "platform/resolver.h"
#include "platform/ws_errno.h"
#include "tests/platform/temp_windir.h"
#include "tests/platform/winsock_fixture.h"

namespace {

using korvo_test::loopback;
using korvo_test::TempWindir;
using korvo_test::WinsockTest;
namespace d = ws::detail;

// One table feeds both the direct parser tests and the lookups through the stack's files. It mixes
// a tab, an alias, a trailing comment and a CR LF ending, and its last line has no valid address,
// so it must add nothing to remote.test.
constexpr char kHosts[] =
    "# the stack's own table\n"
    "127.0.0.1   localhost\n"
    "127.0.0.2\tRemote.Test  mx.remote.test   # second loopback\r\n"
    "::1 ip6-only\n"
    "10.0.0.9 multi\n"
    "10.0.0.8 multi other\n"
    "10.0.0.9 multi\n"
    "bogus remote.test\n";

TEST(HostsFile, NamesMatchWithoutCaseAndCollectEveryAddress) {
    struct Case {
        const char* name;
        const char* canonical;  // nullptr: not found
        // IPv4 only and in network byte order; the vectors are compared whole, so order and
        // repeats count.
        std::vector<std::uint32_t> addresses;
    };
    const Case cases[] = {
        {"remote.test", "Remote.Test", {loopback(2)}},
        {"MX.REMOTE.TEST", "Remote.Test", {loopback(2)}},
        {"LocalHost", "localhost", {loopback(1)}},
        {"multi", "multi", {::htonl(0x0A000009), ::htonl(0x0A000008)}},
        {"ip6-only", "ip6-only", {}},  // its address is in addresses6
        {"second", nullptr, {}},
        {"remote", nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ws::HostEnt> host = d::hosts_find_name(kHosts, c.name);
        if (!c.canonical) {
            EXPECT_FALSE(host);
            continue;
        }
        ASSERT_TRUE(host);
        EXPECT_EQ(host->name, c.canonical);
        EXPECT_EQ(host->addresses, c.addresses);
    }
    // The loop saw only an empty IPv4 list for this host, which is still a find; here its address
    // ::1 is checked as sixteen bytes, the last of them 1.
    const std::optional<ws::HostEnt> six = d::hosts_find_name(kHosts, "ip6-only");
    ASSERT_TRUE(six);
    EXPECT_EQ(six->addresses6,
              (std::vector<ws::In6Addr>{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}));
    std::optional<ws::HostEnt> back = d::hosts_find_addr(kHosts, ::htonl(0x0A000008));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "multi");
    EXPECT_FALSE(d::hosts_find_addr(kHosts, ::htonl(0x0A000001)));
}

TEST(ServicesAndProtocolFiles, NamesAndProtocolsMatchWithoutCase) {
    const char services[] =
        "smtp\t2525/tcp   mail  # test port\n"
        "domain 53/udp\n"
        "domain 54/tcp\n"
        "broken /tcp\n"
        "huge 70000/tcp\n";
    struct Case {
        const char* name;
        const char* proto;
        std::optional<int> port;
    };
    // Name and protocol must both match, so smtp has no udp port. An empty protocol takes the
    // first line with the name: "domain" gives 53 from the udp line, not 54. A port without
    // digits, or one above 65535 such as 70000, makes the line count as absent. Ports are in host
    // order here.
    const Case cases[] = {
        {"SMTP", "tcp", 2525},           {"mail", "TCP", 2525},
        {"smtp", "udp", std::nullopt},   {"domain", "udp", 53},
        {"domain", "tcp", 54},           {"domain", "", 53},
        {"broken", "tcp", std::nullopt}, {"huge", "tcp", std::nullopt},
        {"pop3", "tcp", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + c.proto);
        EXPECT_EQ(d::services_find(services, c.name, c.proto), c.port);
    }
    // Number 0 is a real protocol, "ip", so a missing name has to be an empty optional and not 0.
    const char protocols[] = "ip 0 IP\ntcp 6 TCP # stream\nudp\t17\tUDP\n";
    EXPECT_EQ(d::protocols_find(protocols, "TCP"), 6);
    EXPECT_EQ(d::protocols_find(protocols, "Udp"), 17);
    EXPECT_EQ(d::protocols_find(protocols, "ip"), 0);
    EXPECT_EQ(d::protocols_find(protocols, "icmp"), std::nullopt);
}

TEST(DottedAddress, ParsesTheClassicFormsAndRefusesTheRest) {
    struct Case {
        const char* text;
        // All ones reads the same in either byte order, so the mark for a refusal survives the
        // htonl in the check below.
        std::uint32_t host_order;  // 0xFFFFFFFF: refused
    };
    // With fewer than four parts, the last one fills all the bytes left: in 10.1.515 the 515 is
    // 0x0203 and becomes 2.3, and in 127.1 the 1 fills three bytes. A leading 0x means hexadecimal
    // and a leading 0 octal, so 010 is 8 while 08 is refused. Empty parts, a fifth part, a byte
    // above 255, a trailing space and brackets are refused too.
    const Case cases[] = {
        {"127.0.0.1", 0x7F000001},  {"10.1.2.3", 0x0A010203},
        {"127.1", 0x7F000001},      {"10.1.515", 0x0A010203},
        {"0x7f.0.0.1", 0x7F000001}, {"010.0.0.1", 0x08000001},
        {"3232235777", 0xC0A80101}, {"", 0xFFFFFFFF},
        {"1.2.3.4.5", 0xFFFFFFFF},  {"256.1.1.1", 0xFFFFFFFF},
        {"1.2.3.256", 0xFFFFFFFF},  {"1.2.3.4 ", 0xFFFFFFFF},
        {"[1.2.3.4]", 0xFFFFFFFF},  {"remote.test", 0xFFFFFFFF},
        {"1..2.3", 0xFFFFFFFF},     {"08.1.1.1", 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ws::inet_addr(c.text), ::htonl(c.host_order));
    }
    EXPECT_EQ(ws::inet_ntoa(::htonl(0xC0A80101)), "192.168.1.1");
    EXPECT_EQ(ws::ntohs(ws::htons(25)), 25);
    EXPECT_EQ(ws::htons(25), ::htons(25));
}

// Names in U-labels are asked for as A-labels; one that has no valid form is no name at all.
TEST(DomainNames, ULabelsBecomeALabels) {
    // The literals are split after \xbc and \x9f because the next letters, c and e, are hex digits
    // and would be read as part of the escape. The byte 0xFF never occurs in UTF-8, so that name
    // has no ASCII form.
    struct Case {
        const char* name;
        std::optional<std::string> ascii;
    } cases[] = {
        {"plain.test", "plain.test"},
        {"b\xc3\xbc"
         "cher.test",
         "xn--bcher-kva.test"},
        {"mail.stra\xc3\x9f"
         "e.test",
         "mail.xn--strae-oqa.test"},  // IDNA2008: no "ss"
        {"bad\xff.test", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ws::detail::ascii_domain(c.name), c.ascii) << c.name;
}

// Callers compare with the fixed WinSock numbers, which differ from the system's errno values.
// Resolver failures have codes of their own: EAI_NONAME becomes the final 11001, EAI_AGAIN the
// temporary 11002.
TEST(ErrnoTranslation, SystemErrorsBecomeWinSockNumbers) {
    EXPECT_EQ(d::wsa_from_errno(ECONNREFUSED), 10061);
    EXPECT_EQ(d::wsa_from_errno(EWOULDBLOCK), 10035);
    EXPECT_EQ(d::wsa_from_errno(ECONNRESET), 10054);
    EXPECT_EQ(d::wsa_from_errno(ETIMEDOUT), 10060);
    EXPECT_EQ(d::wsa_from_errno(EADDRINUSE), 10048);
    EXPECT_EQ(d::wsa_from_gai(EAI_NONAME, 0), 11001);
    EXPECT_EQ(d::wsa_from_gai(EAI_AGAIN, 0), 11002);
}

class NameLookupTest : public WinsockTest {
  protected:
    void SetUp() override {
        WinsockTest::SetUp();
        ::setenv("KORVO_RESOLVER", "hosts", 1);
    }
    // The override and the environment variable belong to the whole process; left in place, they
    // would give later tests a fixed machine name.
    void TearDown() override {
        ws::set_host_name_override(std::nullopt);
        ::unsetenv("KORVO_HOSTNAME");
        WinsockTest::TearDown();
    }
    // As a member it exists before SetUp and until after TearDown, and googletest builds a new
    // fixture object for each test.
    TempWindir windir;
};

TEST_F(NameLookupTest, StackFilesComeFirstAndUnknownNamesFailWith11001) {
    // The file's own name is matched without case too.
    TempWindir::write(windir.file("hosts"), kHosts);
    // smtp gets 2525 here, not its usual 25, so the answer shows which file was read.
    TempWindir::write(windir.file("Services"), "smtp 2525/tcp\n");
    TempWindir::write(windir.file("PROTOCOL"), "tcp 6 TCP\n");

    std::optional<ws::HostEnt> host = ws::get_host_by_name("REMOTE.test");
    ASSERT_TRUE(host);
    EXPECT_EQ(host->addresses, std::vector<std::uint32_t>{loopback(2)});
    std::optional<ws::HostEnt> back = ws::get_host_by_addr(loopback(2));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "Remote.Test");

    // The error is read right after each failed call, before another call can change it. A
    // bracketed address is not taken as a dotted one, so it is looked up as a name and fails the
    // same way.
    EXPECT_FALSE(ws::get_host_by_name("nowhere.invalid"));
    EXPECT_EQ(ws::last_error(), ws::WSAHOST_NOT_FOUND);
    EXPECT_FALSE(ws::get_host_by_name("[127.0.0.1]"));
    EXPECT_EQ(ws::last_error(), ws::WSAHOST_NOT_FOUND);
    // A dotted address is its own host entry.
    std::optional<ws::HostEnt> dotted = ws::get_host_by_name("127.0.0.3");
    ASSERT_TRUE(dotted);
    EXPECT_EQ(dotted->addresses, std::vector<std::uint32_t>{loopback(3)});

    // This call returns the port in network order, unlike services_find above.
    EXPECT_EQ(ws::get_serv_by_name("SMTP", "tcp"), ::htons(2525));
    // Not in the stack's file: the system's /etc/services still answers.
    EXPECT_EQ(ws::get_serv_by_name("telnet", "tcp"), ::htons(23));
    EXPECT_FALSE(ws::get_serv_by_name("no-such-service", "tcp"));
    EXPECT_EQ(ws::get_proto_by_name("TCP"), 6);
    // udp is not in the PROTOCOL file written above, so 17 must come from beyond it.
    EXPECT_EQ(ws::get_proto_by_name("udp"), 17);
    EXPECT_FALSE(ws::get_proto_by_name("no-such-proto"));
}

TEST_F(NameLookupTest, MachineNameComesFromOverrideEnvironmentOrSystem) {
    std::string name;
    // With neither override nor variable set the name depends on the machine, so only its presence
    // can be checked.
    ASSERT_EQ(ws::get_host_name(name, 64), 0);
    EXPECT_FALSE(name.empty());

    ::setenv("KORVO_HOSTNAME", "fixed.test", 1);
    ASSERT_EQ(ws::get_host_name(name, 64), 0);
    EXPECT_EQ(name, "fixed.test");

    // The variable is still set here, so this shows that the override wins over it.
    ws::set_host_name_override("override.test");
    ASSERT_EQ(ws::get_host_name(name, 64), 0);
    EXPECT_EQ(name, "override.test");
    // "override.test" has 13 characters and needs 14 bytes with its terminator.
    EXPECT_EQ(ws::get_host_name(name, 13), ws::SOCKET_ERROR);  // no room for the terminator

    // No name together with true makes the call fail, although KORVO_HOSTNAME is still set.
    ws::set_host_name_override(std::nullopt, true);
    EXPECT_EQ(ws::get_host_name(name, 64), ws::SOCKET_ERROR);
    EXPECT_NE(ws::last_error(), 0);
}

}  // namespace
