// The number a connection's next spool pair is tried with first.
#include <gtest/gtest.h>

#include <optional>

#include "server/spool_writer.h"

namespace {

using korvo::server::first_pair_number;

TEST(SpoolNames, ABusyConnectionGoesOnAfterItsLastNumber) {
    struct Case {
        std::optional<unsigned> last;
        unsigned now;
        unsigned first;
    };
    const Case cases[] = {
        {std::nullopt, 0x12345, 0x2345},         // the time's low 16 bits
        {0x2345, 0x2345, 0x2346},                // this second's number is taken by the last pair
        {0x2400, 0x2345, 0x2401},                // the connection has run ahead of the clock
        {0x2300, 0x2345, 0x2345},                // the clock has passed the last pair
        {0xFFFF, 0xFFF0, 0x0000},                // the numbers wrap
        {0x0005, 0xFFF0, 0x0006},                // ahead across the wrap
        {0x2345 + 5000, 0x2345, 0x2345 + 5001},  // far ahead: more than kNameAttempts
        {0x2345 + 0x8000, 0x2345, 0x2345},       // half the numbers ahead: the clock passed it
    };
    for (const Case& c : cases)
        EXPECT_EQ(first_pair_number(c.last, c.now), c.first)
            << "last " << (c.last ? *c.last : 0u) << " now " << c.now;
}

}  // namespace
