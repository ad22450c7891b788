// Modal dialogs on the headless back end: the control model built from the template, the
// script that answers, Cancel for an unanswered dialog, and the nested loop that keeps the
// program's messages flowing while the dialog is open.
#include <gtest/gtest.h>

#include "platform/resources.h"
#include "tests/platform/event_fixture.h"

using namespace plat;
using korvo_test::EventTest;

namespace {

constexpr int kName = 101, kPort = 102, kDebug = 103, kRadioA = 104, kRadioB = 105, kList = 106;

ResourceSet make_resources() {
    DialogTemplate d;
    d.name = "DLG_TEST";
    d.caption = "Test Options";
    d.controls = {
        {"LTEXT", -1, "Name:", 4, 4, 40, 8, 0},
        {"EDITTEXT", kName, "", 50, 4, 80, 12, 0},
        {"EDITTEXT", kPort, "25", 50, 20, 30, 12, 0},
        {"AUTOCHECKBOX", kDebug, "&Debug", 4, 36, 60, 10, 0},
        {"AUTORADIOBUTTON", kRadioA, "A", 4, 50, 30, 10, 0},
        {"AUTORADIOBUTTON", kRadioB, "B", 40, 50, 30, 10, 0},
        {"LISTBOX", kList, "", 4, 64, 100, 40, 0},
        {"DEFPUSHBUTTON", IDOK, "OK", 4, 110, 40, 14, 0},
        {"PUSHBUTTON", IDCANCEL, "Cancel", 50, 110, 40, 14, 0},
    };
    ResourceSet r;
    r.dialogs.push_back(d);
    return r;
}

const ResourceSet kResources = make_resources();

// What an options dialog's procedure typically does: fill in on WM_INITDIALOG, read back
// and end on IDOK, end on IDCANCEL.
struct Answers {
    std::string name;
    int port = 0;
    bool port_ok = false;
    bool debug = false;
    bool radio_b = false;
};

DlgProc options_proc(Answers& out) {
    return [&out](HWND dlg, UINT msg, WPARAM wp, LPARAM) -> LRESULT {
        if (msg == WM_INITDIALOG) {
            set_dlg_item_text(dlg, kName, "alice");
            check_dlg_button(dlg, kDebug, true);
            check_radio_button(dlg, kRadioA, kRadioB, kRadioA);
            list_add(dlg, kList, "one");
            return 1;
        }
        if (msg == WM_COMMAND && wp == IDOK) {
            out.name = get_dlg_item_text(dlg, kName);
            out.port = get_dlg_item_int(dlg, kPort, &out.port_ok);
            out.debug = is_dlg_button_checked(dlg, kDebug);
            out.radio_b = is_dlg_button_checked(dlg, kRadioB);
            end_dialog(dlg, IDOK);
            return 1;
        }
        if (msg == WM_COMMAND && wp == IDCANCEL) {
            end_dialog(dlg, IDCANCEL);
            return 1;
        }
        return 0;
    };
}

class DialogTest : public EventTest {
  protected:
    void SetUp() override {
        EventTest::SetUp();
        set_resources(&kResources);
    }
    void TearDown() override {
        set_resources(nullptr);
        EventTest::TearDown();
    }
};

}  // namespace

TEST_F(DialogTest, ScriptSeesInitialValuesSetsControlsAndPressesOk) {
    HWND owner = recorder();
    std::string seen_name, seen_caption;
    bool seen_debug = false;
    headless::push_dialog_script("dlg_test", [&](HWND dlg) {  // names compare without case
        seen_caption = get_window_text(dlg);
        seen_name = get_dlg_item_text(dlg, kName);
        seen_debug = is_dlg_button_checked(dlg, kDebug);
        set_dlg_item_text(dlg, kName, "bob");
        set_dlg_item_text(dlg, kPort, " 2525 ");
        headless::press_button(dlg, kDebug);   // a click toggles the automatic check box
        headless::press_button(dlg, kRadioB);  // and moves the radio group
        headless::press_button(dlg, IDOK);
    });
    Answers out;
    EXPECT_EQ(dialog_box(owner, "DLG_TEST", options_proc(out)), IDOK);
    EXPECT_EQ(seen_caption, "Test Options");
    EXPECT_EQ(seen_name, "alice");
    EXPECT_TRUE(seen_debug);
    EXPECT_EQ(out.name, "bob");
    EXPECT_TRUE(out.port_ok);
    EXPECT_EQ(out.port, 2525);
    EXPECT_FALSE(out.debug);
    EXPECT_TRUE(out.radio_b);
}

TEST_F(DialogTest, UnansweredDialogEndsWithCancelEvenIfTheProcedureIgnoresIt) {
    HWND owner = recorder();
    int commands = 0;
    int result = dialog_box(owner, "DLG_TEST", [&](HWND, UINT msg, WPARAM wp, LPARAM) -> LRESULT {
        if (msg == WM_COMMAND && wp == IDCANCEL) ++commands;
        return 0;
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(commands, 1);  // the procedure was asked first
    Answers out;
    EXPECT_EQ(dialog_box(owner, "NO_SUCH_DIALOG", options_proc(out)), -1);
}

TEST_F(DialogTest, DisabledButtonCannotBePressed) {
    HWND owner = recorder();
    headless::push_dialog_script("DLG_TEST", [](HWND dlg) {
        enable_dlg_item(dlg, IDOK, false);
        EXPECT_FALSE(is_dlg_item_enabled(dlg, IDOK));
        headless::press_button(dlg, IDOK);
        headless::press_button(dlg, IDCANCEL);
    });
    Answers out;
    EXPECT_EQ(dialog_box(owner, "DLG_TEST", options_proc(out)), IDCANCEL);
    EXPECT_EQ(out.name, "");
}

// The program keeps working while a dialog is open: messages posted before it, and a
// timer, are handled inside the dialog's loop; the dialog ends from a message of its own.
TEST_F(DialogTest, NestedLoopKeepsDeliveringWhileTheDialogIsOpen) {
    manual_clock();
    HWND owner = recorder();
    post_message(owner, WM_USER + 1, 7, 0);
    set_timer(owner, 15, 60000);
    headless::push_dialog_script("DLG_TEST", [&](HWND dlg) {
        advance(60000);
        post_message(dlg, WM_USER + 2, 0, 0);  // ends the dialog when it arrives
    });
    int result = dialog_box(owner, "DLG_TEST", [&](HWND dlg, UINT msg, WPARAM, LPARAM) -> LRESULT {
        if (msg == WM_USER + 2) {
            EXPECT_EQ(params(WM_USER + 1), (std::vector<WPARAM>{7}));
            end_dialog(dlg, 42);
            return 1;
        }
        return 0;
    });
    EXPECT_EQ(result, 42);
    EXPECT_EQ(params(WM_TIMER), (std::vector<WPARAM>{15}));
    EXPECT_EQ(find_window("#32770"), 0u);  // the dialog window is gone
}

TEST_F(DialogTest, ScriptsAreTakenInOrderPerTemplate) {
    HWND owner = recorder();
    headless::push_dialog_script("DLG_TEST", [](HWND dlg) { headless::press_button(dlg, IDOK); });
    headless::push_dialog_script("DLG_TEST",
                                 [](HWND dlg) { headless::press_button(dlg, IDCANCEL); });
    Answers out;
    EXPECT_EQ(dialog_box(owner, "DLG_TEST", options_proc(out)), IDOK);
    EXPECT_EQ(dialog_box(owner, "DLG_TEST", options_proc(out)), IDCANCEL);
    EXPECT_EQ(dialog_box(owner, "DLG_TEST", options_proc(out)), IDCANCEL);  // none left
}

TEST_F(DialogTest, ClosingTheDialogMeansCancel) {
    HWND owner = recorder();
    headless::push_dialog_script("DLG_TEST", [](HWND dlg) { send_message(dlg, WM_CLOSE, 0, 0); });
    Answers out;
    EXPECT_EQ(dialog_box(owner, "DLG_TEST", options_proc(out)), IDCANCEL);
}
