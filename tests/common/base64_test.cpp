// Base64 encoding against the RFC 4648 test vectors, plus bytes that are not text.
#include "common/base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64Test, EncodesTheStandardVectorsAndAnyByte) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0user\0secret", 12), "AHVzZXIAc2VjcmV0"},
        {"\xff\xfe\xfd\xfc", "//79/A=="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(korvo::base64_encode(c.in), c.out) << c.out;
}

}  // namespace
