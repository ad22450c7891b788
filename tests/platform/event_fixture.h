// Fixture of the event and window tests: a clean event layer, the headless back end, a
// manual clock, and a window that records what it receives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/event.h"
#include "platform/ui.h"

namespace korvo_test {

struct Seen {
    plat::HWND hwnd;
    plat::UINT msg;
    plat::WPARAM wp;
};

class EventTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::reset_event_layer();
        plat::install_backend(nullptr);
        ::unsetenv("KORVO_TIMER_SCALE");
    }
    void TearDown() override {
        plat::reset_event_layer();
        ::unsetenv("KORVO_TIMER_SCALE");
    }

    // A manual clock starting at 1000 ms; advance() moves it.
    void manual_clock() {
        clock_ = 1000;
        plat::set_clock([this] { return clock_; });
    }
    void advance(std::int64_t ms) { clock_ += ms; }

    // A top-level window whose procedure records every message but WM_CREATE and then runs
    // the optional extra handler.
    plat::HWND recorder(const std::string& cls = "TESTWND",
                        std::function<void(plat::HWND, plat::UINT, plat::WPARAM)> extra = {}) {
        plat::WindowSpec desc;
        desc.class_name = cls;
        desc.proc = [this, extra](plat::HWND h, plat::UINT m, plat::WPARAM wp,
                                  plat::LPARAM lp) -> plat::LRESULT {
            if (m == plat::WM_CREATE) return 0;
            seen.push_back({h, m, wp});
            if (extra) extra(h, m, wp);
            return plat::def_window_proc(h, m, wp, lp);
        };
        return plat::create_window(desc);
    }

    // The wParams of the recorded messages with that number, in order.
    std::vector<plat::WPARAM> params(plat::UINT msg) const {
        std::vector<plat::WPARAM> out;
        for (const Seen& s : seen)
            if (s.msg == msg) out.push_back(s.wp);
        return out;
    }

    // Pumps without waiting until nothing is left to handle.
    void drain() {
        for (int i = 0; i < 1000 && plat::pump_once(0); ++i) {
        }
    }

    std::vector<Seen> seen;
    std::int64_t clock_ = 0;
};

}  // namespace korvo_test
