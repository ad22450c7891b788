// What korvod keeps of its lookups: answers, and a peer without a name, but no forward or
// mail-exchanger lookup that failed.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/peer_address.h"
#include "server/connections.h"
#include "server/lookup_cache.h"

namespace {

using korvo::parse_peer_address;
using korvo::server::cached_lookup;
using korvo::server::kMxLookupPrefix;
using korvo::server::remember_lookup;
using korvo::server::reverse_lookup_key;

// Each row is stored and read back under its own name, so no row can answer for another. A failed
// lookup is kept only under a reverse_lookup_key(): that a peer has no name is itself an answer,
// while a failed host or exchanger name has to be asked again.
TEST(LookupCache, KeepsAnswersAndAPeerWithoutANameButNoFailedName) {
    const ws::HostEnt found{"remote.test", {0x0909090A}};
    struct Case {
        std::string name;
        std::optional<ws::HostEnt> answer;
        bool kept;
    };
    const Case cases[] = {
        {"remote.test", found, true},
        {"nowhere.test", std::nullopt, false},
        {std::string(kMxLookupPrefix) + "mx.test", found, true},
        {std::string(kMxLookupPrefix) + "nomx.test", std::nullopt, false},
        {reverse_lookup_key(*parse_peer_address("127.0.0.1")), found, true},
        {reverse_lookup_key(*parse_peer_address("127.0.0.2")), std::nullopt, true},
        {reverse_lookup_key(*parse_peer_address("::1")), std::nullopt, true},
    };
    for (const Case& c : cases) {
        remember_lookup(c.name, c.answer);
        std::optional<ws::HostEnt> answer;
        EXPECT_EQ(cached_lookup(c.name, answer), c.kept) << c.name;
        if (c.kept) {
            EXPECT_EQ(answer.has_value(), c.answer.has_value()) << c.name;
        }
    }
}

}  // namespace
