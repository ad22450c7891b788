// Fixture of the client window tests: a mail tree loaded as the client (users alice and bob,
// alice logged on), the client's resources, a clean headless window layer and the main
// window, with the real compose window enabled headless. Helpers type keys into controls
// and read the user's INI keys as the file holds them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "client/attachments.h"
#include "client/command_line.h"
#include "client/compose_window.h"
#include "client/main_window.h"
#include "client/state.h"
#include "client/windows.h"
#include "common/config.h"
#include "delivery/engine.h"
#include "platform/backend.h"
#include "platform/event.h"
#include "platform/profile.h"
#include "platform/resources.h"
#include "platform/ui.h"
#include "resources/resources.h"
#include "tests/support/support.h"

namespace korvo_test {

class ClientUiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tree.ini("_MAIL", "USERID", "alice");
        tree.add_user("alice");
        tree.add_user("bob");
        tree.load("GSC");
        plat::reset_event_layer();
        plat::install_backend(nullptr);
        plat::headless::clear_scripts();
        plat::set_resources(&korvo::client_resources());
        korvo::client::reset_client_state();
        korvo::client::set_command_mode(false);
        korvo::client::clear_attachments();
        korvo::engine = korvo::EngineState{};
        korvo::client::set_headless_compose_window(true);
        plat::WindowSpec desc;
        desc.class_name = korvo::client::kMainClass;
        desc.title = korvo::client::kMainTitle;
        desc.proc = korvo::client::WNDPROC;
        main = plat::create_window(desc);
        ASSERT_NE(main, 0u);
        plat::set_main_window(main);
    }
    void TearDown() override {
        korvo::client::set_headless_compose_window(false);
        if (plat::is_window(compose())) plat::send_message(compose(), plat::WM_CLOSE, 1, 0);
        korvo::client::clear_attachments();
        plat::headless::clear_scripts();
        plat::reset_event_layer();
        plat::reset_profile_cache();
    }

    plat::HWND compose() const { return korvo::client::client_state.compose_window; }
    plat::HWND control(int id) const { return plat::get_dlg_item(compose(), id); }
    std::string text(int id) const { return plat::get_dlg_item_text(compose(), id); }

    // Opens the compose window and lets its posted fill command run.
    plat::HWND open() {
        plat::send_message(main, plat::WM_COMMAND, korvo::client::kCmdCreateMessage, 0);
        drain();
        return compose();
    }
    // Delivers every posted message (the loop is headless and nothing waits).
    void drain() {
        for (int i = 0; i < 100 && plat::pump_once(0); ++i) {
        }
    }
    // A character typed into a control (with Shift held when asked).
    void type(plat::HWND target, char c, bool shift = false) {
        plat::headless::set_key_down(plat::VK_SHIFT, shift);
        plat::send_message(target, plat::WM_KEYDOWN, static_cast<unsigned char>(c), 0);
        plat::send_message(target, plat::WM_CHAR, static_cast<unsigned char>(c), 0);
        plat::send_message(target, plat::WM_KEYUP, static_cast<unsigned char>(c), 0);
        plat::headless::set_key_down(plat::VK_SHIFT, false);
    }
    // A key of KORVO.INI as the file holds it now; "<none>" when the key is missing.
    std::string ini(const std::string& section, const char* key) {
        plat::reset_profile_cache();
        std::string value;
        plat::get_private_profile_string(section, key, "<none>", value, 300, tree.ini_file());
        return value;
    }

    MailTree tree{std::vector<std::string>{}};  // users added with their MAILADDR in SetUp
    plat::HWND main = 0;
};

}  // namespace korvo_test
