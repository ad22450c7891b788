// Fixture of the network-layer and host-identity tests: a temporary mail tree loaded as the
// delivery agent (HOSTS, SERVICES, PROTOCOL in its Windows directory, no DNS), the socket
// library started, a main window, the headless back end recording message boxes, and the
// tail of SYSLOG.TXT since the test began.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/config.h"
#include "common/net.h"
#include "platform/backend.h"
#include "platform/event.h"
#include "platform/ui.h"
#include "platform/winsock.h"
#include "tests/support/support.h"

namespace korvo_test {

class NetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::reset_event_layer();
        plat::install_backend(nullptr);
        plat::headless::clear_scripts();
        tree.load("NSD");
        ASSERT_EQ(korvo::net_startup(), 0);
        plat::WindowSpec desc;
        desc.class_name = "KORVOD1";
        desc.proc = [this](plat::HWND h, plat::UINT m, plat::WPARAM wp,
                           plat::LPARAM lp) -> plat::LRESULT {
            if (m == plat::WM_TIMER && on_timer) on_timer();
            return plat::def_window_proc(h, m, wp, lp);
        };
        main = plat::create_window(desc);
        plat::set_main_window(main);
    }
    void TearDown() override {
        ws::set_host_name_override(std::nullopt);
        korvo::net_cleanup();
        plat::headless::clear_scripts();
        plat::reset_event_layer();
    }
    // Log text written since the last call.
    std::string new_log() {
        std::string all = read_file(tree.syslog());
        std::string fresh = all.substr(std::min(seen_, all.size()));
        seen_ = all.size();
        return fresh;
    }

    MailTree tree;
    plat::HWND main = 0;
    std::function<void()> on_timer;

  private:
    std::size_t seen_ = 0;
};

}  // namespace korvo_test
