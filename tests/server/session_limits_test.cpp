// How many sessions an outside address and its /24 may hold, and how the SESSIONS and
// PEERLIMIT keys are read, in-process.
#include <gtest/gtest.h>

#include <string>

#include "common/peer_address.h"
#include "platform/profile.h"
#include "platform/winsock.h"
#include "server/relay.h"
#include "server/session_limits.h"
#include "server/state.h"
#include "tests/support/support.h"

namespace korvo::server {
namespace {

class SessionLimits : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_server_state();
        tree.load("SMD");
    }
    void TearDown() override {
        relay_nets.clear();
        reset_server_state();
        plat::reset_profile_cache();
    }
    // Fills the next free slots with sessions from the address.
    void hold(const char* text, int count) {
        for (int i = 0; i < session_slots() && count > 0; ++i) {
            SmtpSession& s = server_state.session_table[i];
            if (s.socket != ws::INVALID_SOCKET) continue;
            s.socket = static_cast<ws::SOCKET>(100 + i);
            s.peer = *parse_peer_address(text);
            --count;
        }
    }
    PeerRefusal refusal(const char* text) { return peer_refusal(*parse_peer_address(text)); }

    korvo_test::MailTree tree{{"alice"}};
};

TEST_F(SessionLimits, AnAddressAndItsNetworkEachHoldUpToThePeerLimit) {
    server_settings.peer_limit = 3;
    server_state.slot_count = 40;
    relay_nets = parse_relay_nets("10.9.0.0/16, 2001:db8:9::/48", nullptr);
    hold("192.0.2.7", 2);
    hold("192.0.2.8", 1);
    hold("198.51.100.1", 3);
    hold("127.0.0.2", 4);
    hold("10.9.1.1", 4);
    hold("2001:db8:1:2::7", 2);
    hold("2001:db8:1:2:ffff::1", 1);
    hold("2001:db8:5::1", 3);
    hold("::1", 4);
    hold("2001:db8:9::1", 4);
    struct Case {
        const char* peer;
        PeerRefusal expected;
    } cases[] = {
        {"192.0.2.7", PeerRefusal::network},  // two of its own, three in its /24
        {"192.0.2.200", PeerRefusal::network},
        {"192.0.3.7", PeerRefusal::none},  // the next /24 holds nothing
        {"198.51.100.1", PeerRefusal::address},
        {"127.0.0.2", PeerRefusal::none},  // loopback and RELAYNETS are never limited
        {"10.9.1.1", PeerRefusal::none},
        {"203.0.113.5", PeerRefusal::none},
        {"2001:db8:1:2::7", PeerRefusal::network},  // two of its own, three in its /64
        {"2001:db8:1:2:abcd::1", PeerRefusal::network},
        {"2001:db8:1:3::7", PeerRefusal::none},  // the next /64 holds nothing
        {"2001:db8:5::1", PeerRefusal::address},
        {"::1", PeerRefusal::none},  // IPv6 loopback is exempt too
        {"2001:db8:9::1", PeerRefusal::none},
        {"::2", PeerRefusal::network},  // in ::1's /64
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(c.peer), c.expected) << c.peer;
}

TEST_F(SessionLimits, SessionsAndPeerLimitAreReadWithinBounds) {
    struct Case {
        const char* sessions;  // nullptr: not set
        const char* peer_limit;
        int expected_sessions;
        int expected_peer_limit;
    } cases[] = {
        {nullptr, nullptr, 20, 10},
        {"200", nullptr, 200, 10},
        {"200", "60", 200, 60},
        {"8", nullptr, 8, 4},  // never more than half the slots
        {"1000", "0", kSessionSlotsMax, 10},
        {"-3", "x", 20, 10},
    };
    for (const Case& c : cases) {
        tree.ini("_SMTP", "SESSIONS", c.sessions);
        tree.ini("_SMTP", "PEERLIMIT", c.peer_limit);
        plat::reset_profile_cache();
        read_server_settings();
        EXPECT_EQ(server_settings.sessions, c.expected_sessions) << c.sessions;
        EXPECT_EQ(server_settings.peer_limit, c.expected_peer_limit) << c.peer_limit;
    }
}

}  // namespace
}  // namespace korvo::server
