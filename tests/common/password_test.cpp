// Password hashes: a fresh yescrypt hash checks its own password only, and hashes of weak or
// unknown methods never match, even for the right password.
#include <gtest/gtest.h>

#include <crypt.h>

#include <string>

#include "common/password.h"

namespace {

std::string hash_with(const char* setting, const char* password) {
    crypt_data area{};
    const char* out = crypt_r(password, setting, &area);
    return out ? out : "";
}

TEST(Password, HashChecksItsOwnPasswordAndWeakMethodsNeverMatch) {
    const std::string hash = korvo::hash_password("correct horse");
    ASSERT_EQ(hash.rfind("$y$", 0), 0u) << hash;
    EXPECT_NE(korvo::hash_password("correct horse"), hash);  // a fresh salt every time

    const std::string sha512 = hash_with("$6$saltsalt$", "correct horse");
    const std::string md5 = hash_with("$1$saltsalt$", "correct horse");
    const std::string des = hash_with("ab", "correct horse");
    struct Case {
        const char* password;
        std::string stored;
        bool matches;
    } cases[] = {
        {"correct horse", hash, true},
        {"correct horsE", hash, false},
        {"", hash, false},
        {"correct horse", sha512, true},
        {"correct horse", md5, false},
        {"correct horse", des, false},
        {"correct horse", "", false},
        {"correct horse", "$y$", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(korvo::password_matches(c.password, c.stored), c.matches)
            << c.password << " / " << c.stored;
    }
    EXPECT_FALSE(korvo::password_matches(std::string(300, 'x'), hash));
}

}  // namespace
