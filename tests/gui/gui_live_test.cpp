// The GUI back end in this process on a real (virtual) display: the clipboard, the edit
// commands on an edit widget, a sorted list and an automatic check box kept in step with
// the model, and a message box answered while timers keep running in its nested loop.
// Runs only when KORVO_GUI_LIVE is set (tests/gui/extra.cmake runs it under xvfb-run).
#include <gtest/gtest.h>

#include <FL/Fl_Browser.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Input_.H>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/backend.h"
#include "platform/event.h"
#include "platform/gui/gui_backend.h"
#include "platform/gui/gui_controls.h"
#include "platform/gui/gui_message_box.h"
#include "platform/resources.h"
#include "platform/styles.h"
#include "platform/ui.h"

namespace {

constexpr int kEdit = 100, kList = 101, kCheck = 102;
constexpr plat::UINT kStep = plat::WM_USER + 1;

const plat::ResourceSet& resources() {
    static const plat::ResourceSet set = [] {
        plat::ResourceSet s;
        plat::DialogTemplate t;
        t.name = "DLG_LIVE";
        t.caption = "Live";
        t.font_face = "MS Sans Serif";
        t.width = 160;
        t.height = 90;
        t.controls = {
            {"EDITTEXT", kEdit, "", 5, 5, 150, 12, plat::ES_AUTOHSCROLL},
            {"LISTBOX", kList, "", 5, 22, 80, 40, plat::LBS_SORT | plat::LBS_NOTIFY},
            {"AUTOCHECKBOX", kCheck, "Check", 90, 22, 60, 10, 0},
            {"DEFPUSHBUTTON", 1, "OK", 115, 70, 40, 14, 0},
        };
        s.dialogs.push_back(t);
        return s;
    }();
    return set;
}

// Runs the loop until done() holds or the deadline passes.
bool pump_until(const std::function<bool()>& done, int deadline_ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        plat::pump_once(20);
    }
    return true;
}

class GuiLive : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("KORVO_GUI_LIVE") || !std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display: run under xvfb-run with KORVO_GUI_LIVE=1";
        plat::reset_event_layer();
        auto gui = plat::make_gui_backend();
        ASSERT_NE(gui, nullptr);
        plat::install_backend(std::move(gui));
        plat::set_resources(&resources());
        plat::WindowSpec desc;
        desc.class_name = "KORVOLIVE";
        desc.title = "live";
        desc.width = 300;
        desc.height = 200;
        desc.proc = [this](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
            if (m == plat::WM_TIMER && !plat::gui::open_message_box_text().empty()) {
                boxed_text_ = plat::gui::open_message_box_text();
                plat::gui::answer_open_message_box(plat::IDNO);
                return plat::LRESULT{0};
            }
            return plat::def_window_proc(h, m, w, l);
        };
        main_ = plat::create_window(desc);
        plat::show_window(main_, plat::SW_SHOWNORMAL);
        plat::pump_once(50);
    }
    void TearDown() override {
        if (main_) plat::destroy_window(main_);
        plat::pump_once(10);
        plat::install_backend(nullptr);
        plat::reset_event_layer();
    }

    plat::HWND main_ = 0;
    std::string boxed_text_;
};

TEST_F(GuiLive, EditCommandsListsAndCheckBoxesFollowTheModel) {
    plat::set_clipboard_text("from korvo");
    EXPECT_EQ(plat::clipboard_text(), "from korvo");

    bool checked = false;
    int result = plat::dialog_box(
        main_, "DLG_LIVE", [&](plat::HWND dlg, plat::UINT msg, plat::WPARAM, plat::LPARAM) {
            if (msg == plat::WM_INITDIALOG) plat::post_message(dlg, kStep, 0, 0);
            if (msg != kStep) return plat::LRESULT{msg == plat::WM_INITDIALOG};
            plat::HWND edit = plat::get_dlg_item(dlg, kEdit);
            plat::set_dlg_item_text(dlg, kEdit, "hello world");
            auto* input = dynamic_cast<Fl_Input_*>(plat::gui::widget_of(edit));
            EXPECT_NE(input, nullptr);
            if (input) {
                EXPECT_STREQ(input->value(), "hello world");
            }

            plat::edit_set_selection(edit, 0, 5);
            plat::send_message(edit, plat::WM_COPY, 0, 0);
            EXPECT_EQ(plat::clipboard_text(), "hello");
            plat::edit_set_selection(edit, 0, 6);
            plat::send_message(edit, plat::WM_CUT, 0, 0);
            EXPECT_EQ(plat::get_dlg_item_text(dlg, kEdit), "world");
            plat::edit_set_selection(edit, 5, 5);
            plat::set_clipboard_text("!");
            plat::send_message(edit, plat::WM_PASTE, 0, 0);
            EXPECT_TRUE(pump_until([&] { return plat::get_dlg_item_text(dlg, kEdit) == "world!"; }))
                << plat::get_dlg_item_text(dlg, kEdit);
            plat::send_message(edit, plat::WM_UNDO, 0, 0);
            EXPECT_EQ(plat::get_dlg_item_text(dlg, kEdit), "world");

            plat::list_add(dlg, kList, "bob");
            plat::list_add(dlg, kList, "alice");
            plat::list_set_selection(dlg, kList, 1);
            auto* list =
                dynamic_cast<Fl_Browser*>(plat::gui::widget_of(plat::get_dlg_item(dlg, kList)));
            EXPECT_NE(list, nullptr);
            if (list) {
                EXPECT_EQ(list->size(), 2);
                EXPECT_STREQ(list->text(1), "alice");
                EXPECT_EQ(list->value(), 2);
            }

            plat::gui::click_control(dlg, kCheck);  // as a click on the widget
            checked = plat::is_dlg_button_checked(dlg, kCheck);
            auto* box =
                dynamic_cast<Fl_Button*>(plat::gui::widget_of(plat::get_dlg_item(dlg, kCheck)));
            EXPECT_TRUE(box && box->value() == 1);
            plat::end_dialog(dlg, 7);
            return plat::LRESULT{1};
        });
    EXPECT_EQ(result, 7);
    EXPECT_TRUE(checked);
}

TEST_F(GuiLive, MessageBoxRunsTimersWhileOpenAndReturnsTheButton) {
    ASSERT_TRUE(plat::set_timer(main_, 7, 30));
    int answer = plat::message_box(main_, "Delete the entry?", "Queues",
                                   plat::MB_YESNO | plat::MB_ICONQUESTION);
    plat::kill_timer(main_, 7);
    EXPECT_EQ(answer, plat::IDNO);
    EXPECT_EQ(boxed_text_, "Delete the entry?");
}

}  // namespace
