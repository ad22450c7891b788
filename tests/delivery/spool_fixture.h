// The builder, spool pair and notice tests run on the shared MailTree with the users joe (full
// name "Joe Bloggs") and amy (no full name), host "mail.example.test", zone "EST", a fixed
// clock (05 Mar 2026 09:04:07 UTC, low 16 bits 4707) and owner number 4242. Expected files
// live in tests/delivery/data/ with LF line ends and "{SPOOL}" for the spool's DOS path;
// files on disk carry CR LF.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "common/config.h"
#include "common/host.h"
#include "common/lock.h"
#include "delivery/builder.h"
#include "platform/files.h"
#include "tests/support/support.h"

namespace korvo::test {

inline constexpr std::time_t kFixedTime = 1772701447;  // Thu 05 Mar 2026 09:04:07 UTC
inline std::time_t fixed_clock() {
    return kFixedTime;
}

// The bytes of a file named by its DOS path; "" when it does not exist.
inline std::string read_dos(const std::string& dos_path) {
    return korvo_test::read_file(plat::host_path(dos_path));
}
inline void write_dos(const std::string& dos_path, const std::string& bytes) {
    korvo_test::write_file(plat::host_path(dos_path), bytes);
}

class SpoolWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
        tree_ = std::make_unique<korvo_test::MailTree>(std::vector<std::string>{"joe", "amy"});
        tree_->ini("joe", "FULLNAME", "Joe Bloggs");
        tree_->load("GSC");
        spool_ = mail_config.spool_dir;
        program_settings.program = Program::client;
        program_settings.user_id = "joe";
        program_settings.time_zone = "EST";
        local_host_name = "mail.example.test";
        builder_settings = BuilderSettings{};
        builder_settings.clock = fixed_clock;
        builder_settings.owner = 4242;
        last_message = MessageStamp{};  // each test's first message is the first of its minute
    }

    void TearDown() override {
        lock_release(0);
        builder_settings = BuilderSettings{};
        tree_.reset();
        if (saved_tz_)
            setenv("TZ", saved_tz_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    // A DOS path in the spool.
    std::string in_spool(const std::string& name) const { return spool_ + "\\" + name; }

    // An expected file from tests/delivery/data, in CR LF, with the spool's path filled in.
    std::string expected(const std::string& name) const {
        std::string text =
            korvo_test::read_file(std::string(KORVO_SOURCE_DIR) + "/tests/delivery/data/" + name);
        EXPECT_FALSE(text.empty()) << name;
        for (std::size_t at; (at = text.find("{SPOOL}")) != std::string::npos;)
            text.replace(at, 7, spool_);
        return korvo_test::crlf(text);
    }

    std::string syslog() const { return korvo_test::read_file(tree_->syslog()); }
    std::vector<std::string> spool_names() const { return korvo_test::list_dir(tree_->spool()); }

    std::unique_ptr<korvo_test::MailTree> tree_;
    std::string spool_;  // the spool's DOS path
    std::optional<std::string> saved_tz_;
};

}  // namespace korvo::test
