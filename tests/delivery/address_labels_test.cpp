// The ASCII form of an address path for a peer without SMTPUTF8: which paths have one (the
// interop test sends them to a recording peer).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "delivery/address_labels.h"

namespace {

TEST(AddressLabels, DomainsBecomeALabelsAndUtf8LocalPartsHaveNoAsciiForm) {
    const std::string u = "\xc3\xbc";   // u with diaeresis
    const std::string sz = "\xc3\x9f";  // sharp s
    const std::string o = "\xc3\xb6";   // o with diaeresis
    struct Case {
        std::string path;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"<bob@plain.test>", "<bob@plain.test>"},
        {"<>", "<>"},
        {"<bob@stra" + sz + "e.test>", "<bob@xn--strae-oqa.test>"},  // non-transitional
        {"<bob@M" + u + "nchen.test>", "<bob@xn--mnchen-3ya.test>"},
        {"<bob@a@b" + u + "cher.test>", "<bob@a@xn--bcher-kva.test>"},  // after the last "@"
        {"<j" + o + "rg@plain.test>", std::nullopt},
        {"<j" + o + "rg@b" + u + "cher.test>", std::nullopt},
        {"<bob@\xff.test>", std::nullopt},          // not UTF-8
        {"<bob@\xe2\x98\x95.test>", std::nullopt},  // a symbol is no IDNA2008 name
        {"<b" + u + "cher.test>", std::nullopt},    // no "@"
    };
    for (const Case& c : cases)
        EXPECT_EQ(korvo::ascii_path(c.path), c.expected) << c.path;
}

}  // namespace
