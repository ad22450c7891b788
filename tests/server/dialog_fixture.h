// Fixture of the server dialog tests: a temporary mail tree loaded as the server, the
// server's resources and settings, and a clean headless window layer, so the dialog
// procedures run through plat::headless scripts with no display.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/config.h"
#include "platform/backend.h"
#include "platform/event.h"
#include "platform/profile.h"
#include "platform/resources.h"
#include "platform/ui.h"
#include "resources/resources.h"
#include "server/dialogs.h"
#include "server/state.h"
#include "tests/support/support.h"

namespace korvo_test {

class DialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::reset_event_layer();
        plat::install_backend(nullptr);
        plat::set_resources(&korvo::server_resources());
        korvo::server::reset_server_state();
        tree_.load("SMD");
        korvo::server::read_server_settings();
    }
    void TearDown() override {
        korvo::server::set_program_starter(nullptr);
        plat::reset_event_layer();
        plat::reset_profile_cache();
    }

    // A key of KORVO.INI as the file holds it now; "<none>" when the key is missing.
    std::string ini(const char* section, const char* key) {
        plat::reset_profile_cache();
        std::string value;
        plat::get_private_profile_string(section, key, "<none>", value, 200, tree_.ini_file());
        return value;
    }

    MailTree tree_;
};

}  // namespace korvo_test
