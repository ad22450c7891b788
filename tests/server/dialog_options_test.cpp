// The Options dialog through headless scripts: what it shows on opening, what SAVE writes
// to KORVO.INI and to the running settings, and that Cancel or the close box change nothing.
#include <string>

#include "dialog_fixture.h"

namespace korvo_test {
namespace {

using korvo::server::run_options_dialog;
using korvo::server::server_settings;

// Drives the Options dialog by control id and compares three places afterwards: the controls,
// KORVO.INI and server_settings. Each test queues a script first and then calls
// run_options_dialog, which runs the script against the open dialog and returns 1 after SAVE or 0
// after Cancel or close. The script must end the dialog itself. The ids here have to match the
// dialog's controls, or the scripts would act on the wrong ones.
constexpr int kTimer = 5801, kDirect = 5802, kGate = 5803, kVerbose = 5804, kDebug = 5805;
constexpr int kAcceptAny = 1000, kFilter = 1001, kRemoteLists = 1002;
// The three queue buttons stand for the stored QUEUEMAIL values 0, 1 and 2, in this order.
constexpr int kImmediate = 1011, kQueueMultiple = 1012, kQueueAll = 1013;

using OptionsTest = DialogTest;

// Values from 3 to 32767 are kept, and 1 and 2 are raised to 3. Zero, negative numbers, text, an
// empty field and anything above 32767 become 32000: 32767 stays as typed, while 32768 already
// falls back. Blanks around a number do not matter, so " 17 " gives 17.
TEST_F(OptionsTest, QueueProcessTimeIsStoredByTheTimerRule) {
    struct Case {
        const char* typed;
        int stored;
    } cases[] = {{"0", 32000}, {"1", 3},         {"2", 3},         {"3", 3},
                 {"45", 45},   {" 17 ", 17},     {"-5", 32000},    {"abc", 32000},
                 {"", 32000},  {"32767", 32767}, {"32768", 32000}, {"70000", 32000}};
    for (const Case& c : cases) {
        // The script is queued before the dialog opens because run_options_dialog returns only
        // once the dialog has ended. Capturing c by reference is fine, since the script runs
        // within the same pass of the loop.
        plat::headless::push_dialog_script("DLG_OPTIONS", [&](plat::HWND dlg) {
            plat::set_dlg_item_text(dlg, kTimer, c.typed);
            plat::headless::press_button(dlg, plat::IDOK);
        });
        EXPECT_EQ(run_options_dialog(0), 1) << c.typed;
        EXPECT_EQ(ini("_SMTP", "TIMER"), std::to_string(c.stored)) << "typed '" << c.typed << "'";
        // The running interval must hold the corrected number too, not the typed one, so file and
        // server agree without a restart.
        EXPECT_EQ(server_settings.queue_interval, c.stored) << "typed '" << c.typed << "'";
    }
}

TEST_F(OptionsTest, OpeningShowsTheFileAndTheValuesInForce) {
    tree_.ini("_SMTP", "TIMER", "12");  // changed by hand while the server runs
    tree_.ini("_SMTP", "DIRECT", "0");
    tree_.ini("_SMTP", "GATE", "relay.test");
    tree_.ini("_GLOBAL", "VERBOSE", "1");
    // The file says VERBOSE=1 while the running value is false, so the unchecked box below proves
    // that this control shows the value in force. TIMER, DIRECT and GATE are changed only in the
    // file and must show what it holds.
    server_settings.verbose_mode = false;  // in force, not re-read from the file
    server_settings.accept_any = true;
    server_settings.queue_mail = 2;
    // Without this flag a script that never ran would skip its checks unnoticed.
    bool seen = false;
    plat::headless::push_dialog_script("DLG_OPTIONS", [&](plat::HWND dlg) {
        seen = true;
        EXPECT_EQ(plat::get_dlg_item_text(dlg, kTimer), "12");
        EXPECT_FALSE(plat::is_dlg_button_checked(dlg, kDirect));
        EXPECT_EQ(plat::get_dlg_item_text(dlg, kGate), "relay.test");
        EXPECT_FALSE(plat::is_dlg_button_checked(dlg, kVerbose));
        EXPECT_FALSE(plat::is_dlg_button_checked(dlg, kDebug));
        EXPECT_TRUE(plat::is_dlg_button_checked(dlg, kAcceptAny));
        EXPECT_TRUE(plat::is_dlg_button_checked(dlg, kRemoteLists));
        EXPECT_FALSE(plat::is_dlg_button_checked(dlg, kFilter));
        EXPECT_FALSE(plat::is_dlg_button_checked(dlg, kImmediate));
        EXPECT_FALSE(plat::is_dlg_button_checked(dlg, kQueueMultiple));
        // queue_mail is 2, so only the third radio button may be set.
        EXPECT_TRUE(plat::is_dlg_button_checked(dlg, kQueueAll));
        plat::headless::press_button(dlg, plat::IDCANCEL);
    });
    EXPECT_EQ(run_options_dialog(0), 0);
    EXPECT_TRUE(seen);
    // This holds although the dialog was cancelled: Cancel drops edits but does not undo the
    // re-read done on opening.
    EXPECT_EQ(server_settings.queue_interval, 12);  // opening re-reads TIMER
}

TEST_F(OptionsTest, SaveWritesEveryControlAndRulesTheServerAtOnce) {
    plat::headless::push_dialog_script("DLG_OPTIONS", [](plat::HWND dlg) {
        plat::set_dlg_item_text(dlg, kTimer, "15");
        plat::set_dlg_item_text(dlg, kGate, "gw.remote.test");
        // Pressing a check box toggles it, so the results below depend on the defaults: DIRECT,
        // VERBOSE and REMOTELISTS go from 1 to 0, DEBUG, ACCEPTANY and FILTER from 0 to 1.
        for (int id : {kDirect, kVerbose, kDebug, kAcceptAny, kFilter, kRemoteLists})
            plat::headless::press_button(dlg, id);  // each flips from its default
        plat::headless::press_button(dlg, kQueueAll);
        plat::headless::press_button(dlg, plat::IDOK);
    });
    ASSERT_EQ(run_options_dialog(0), 1);
    EXPECT_EQ(ini("_SMTP", "TIMER"), "15");
    EXPECT_EQ(ini("_SMTP", "DIRECT"), "0");
    EXPECT_EQ(ini("_SMTP", "GATE"), "gw.remote.test");
    EXPECT_EQ(ini("_GLOBAL", "VERBOSE"), "0");
    EXPECT_EQ(ini("_GLOBAL", "DEBUG"), "1");
    EXPECT_EQ(ini("_SMTP", "ACCEPTANY"), "1");
    EXPECT_EQ(ini("_SMTP", "FILTER"), "1");
    EXPECT_EQ(ini("_SMTP", "REMOTELISTS"), "0");
    EXPECT_EQ(ini("_SMTP", "QUEUEMAIL"), "2");

    EXPECT_EQ(server_settings.queue_interval, 15);
    EXPECT_FALSE(server_settings.verbose_mode);
    EXPECT_TRUE(server_settings.debug_mode);
    EXPECT_TRUE(server_settings.accept_any);
    EXPECT_TRUE(server_settings.console_filter);
    EXPECT_FALSE(server_settings.remote_lists);
    EXPECT_EQ(server_settings.queue_mail, 2);
    // The log module follows the new switches for the next console line.
    EXPECT_FALSE(korvo::program_settings.verbose_mode);
    // program_settings is a separate object from server_settings, so SAVE has to bring both up to
    // date.
    EXPECT_TRUE(korvo::program_settings.debug_mode);
    EXPECT_TRUE(korvo::program_settings.console_filter);
}

TEST_F(OptionsTest, QueueMailFollowsTheRadioButtons) {
    const struct {
        int button;
        const char* stored;
    } cases[] = {{kImmediate, "0"}, {kQueueMultiple, "1"}, {kQueueAll, "2"}};
    // Settings and file carry over from one pass to the next, so each later pass has to replace
    // the value stored before it.
    for (const auto& c : cases) {
        plat::headless::push_dialog_script("DLG_OPTIONS", [&](plat::HWND dlg) {
            plat::headless::press_button(dlg, c.button);
            plat::headless::press_button(dlg, plat::IDOK);
        });
        run_options_dialog(0);
        EXPECT_EQ(ini("_SMTP", "QUEUEMAIL"), c.stored);
        EXPECT_EQ(server_settings.queue_mail, std::stoi(c.stored));
    }
}

TEST_F(OptionsTest, EmptiedGatewayRemovesTheKey) {
    tree_.ini("_SMTP", "GATE", "relay.test");
    plat::headless::push_dialog_script("DLG_OPTIONS", [](plat::HWND dlg) {
        plat::set_dlg_item_text(dlg, kGate, "");
        plat::headless::press_button(dlg, plat::IDOK);
    });
    run_options_dialog(0);
    EXPECT_EQ(ini("_SMTP", "GATE"), "<none>");
    EXPECT_EQ(ini("_SMTP", "TIMER"), "30");  // the rest is still written
}

TEST_F(OptionsTest, CancelAndCloseBoxChangeNothing) {
    // Gives the gateway a value first, so that emptying the field in the script would be a visible
    // change if it were saved.
    tree_.ini("_SMTP", "GATE", "relay.test");
    // The whole file is compared as text, so even a rewrite that keeps the values but alters the
    // layout would show.
    const std::string before = read_file(tree_.ini_file());
    const korvo::server::ServerSettings settings_before = server_settings;
    auto change_everything = [](plat::HWND dlg) {
        plat::set_dlg_item_text(dlg, kTimer, "1");
        plat::set_dlg_item_text(dlg, kGate, "");
        for (int id : {kDirect, kVerbose, kDebug, kAcceptAny, kFilter, kRemoteLists, kQueueAll})
            plat::headless::press_button(dlg, id);
    };
    plat::headless::push_dialog_script("DLG_OPTIONS", [&](plat::HWND dlg) {
        change_everything(dlg);
        plat::headless::press_button(dlg, plat::IDCANCEL);
    });
    EXPECT_EQ(run_options_dialog(0), 0);
    plat::headless::push_dialog_script("DLG_OPTIONS", [&](plat::HWND dlg) {
        change_everything(dlg);
        // send_message returns after the dialog has handled the message, so the close box path is
        // complete when the script ends.
        plat::send_message(dlg, plat::WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(run_options_dialog(0), 0);

    EXPECT_EQ(read_file(tree_.ini_file()), before);
    // Opening re-reads TIMER, but the file still holds the value loaded at the start, so the
    // interval stays equal.
    EXPECT_EQ(server_settings.queue_interval, settings_before.queue_interval);
    EXPECT_EQ(server_settings.verbose_mode, settings_before.verbose_mode);
    EXPECT_EQ(server_settings.debug_mode, settings_before.debug_mode);
    EXPECT_EQ(server_settings.accept_any, settings_before.accept_any);
    EXPECT_EQ(server_settings.console_filter, settings_before.console_filter);
    EXPECT_EQ(server_settings.remote_lists, settings_before.remote_lists);
    EXPECT_EQ(server_settings.queue_mail, settings_before.queue_mail);
}

}  // namespace
}  // namespace korvo_test
