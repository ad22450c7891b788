// The order in which direct delivery tries a domain's mail exchangers.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "delivery/mx.h"

namespace {

// Feeds order_exchangers one set of records under many random seeds and checks that the preference
// order holds while hosts of equal preference change places.
TEST(MailExchangers, LowerPreferenceFirstAndEqualOnesInRandomOrder) {
    const std::vector<ws::MxRecord> records = {
        {20, "b.test"}, {10, "a.test"}, {20, "c.test"}, {30, "d.test"}, {5, "."}};
    std::set<std::vector<std::string>> seen;
    // Fixed seeds make each run of the test repeat the same draws.
    for (unsigned seed = 0; seed < 64; ++seed) {
        std::mt19937 random(seed);
        const std::vector<std::string> hosts = korvo::order_exchangers(records, random);
        ASSERT_EQ(hosts.size(), 4u);  // the null exchanger "." names no host
        EXPECT_EQ(hosts.front(), "a.test");
        EXPECT_EQ(hosts.back(), "d.test");
        seen.insert(hosts);
    }
    // Comparing sets demands both orders of b and c, and rules out a third.
    EXPECT_EQ(seen, (std::set<std::vector<std::string>>{{"a.test", "b.test", "c.test", "d.test"},
                                                        {"a.test", "c.test", "b.test", "d.test"}}));
}

}  // namespace
