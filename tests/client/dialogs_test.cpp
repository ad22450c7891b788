// The client's dialogs through headless scripts: the logon (user-ID cut, FULLNAME and
// MAILADDR written), the message options (SENDWRAP rule, BCC removal, the switches), the
// send options (preselection, Save, OK, Cancel) and the system options.
#include <string>

#include "client/dialogs.h"
#include "platform/styles.h"
#include "ui_fixture.h"

namespace korvo_test {
namespace {

using namespace korvo::client;

using ClientDialogs = ClientUiTest;

TEST_F(ClientDialogs, LogonListsTheUsersShowsTheirValuesAndCutsTheIdOnOk) {
    tree.ini("bob", "FULLNAME", "Bob Builder");
    bool seen = false;
    // The script is queued first and runs while logon_dialog is open. In this dialog 4020 is the
    // user list with its edit field, 4110 the full name and 4120 the mail address.
    plat::headless::push_dialog_script("DLG_LOGON", [&](plat::HWND dlg) {
        seen = true;
        EXPECT_EQ(plat::list_count(dlg, 4020), 2);
        EXPECT_EQ(plat::get_dlg_item_text(dlg, 4020), "alice");
        // alice has no MAILADDR key, so the dialog shows the address built from her user-ID.
        EXPECT_EQ(plat::get_dlg_item_text(dlg, 4120), "alice@localhost");
        plat::list_set_selection(dlg, 4020, 1);
        // Setting a selection by program sends no notice in Win32, so it is sent by hand, with the
        // control in the low word and CBN_SELCHANGE in the high word. This is what makes the
        // dialog load bob's values.
        plat::send_message(dlg, plat::WM_COMMAND, 4020 | (plat::CBN_SELCHANGE << 16), 0);
        EXPECT_EQ(plat::get_dlg_item_text(dlg, 4110), "Bob Builder");
        plat::set_dlg_item_text(dlg, 4020, "christopher");
        plat::set_dlg_item_text(dlg, 4110, "Chris Long");
        plat::set_dlg_item_text(dlg, 4120, "");
        plat::headless::press_button(dlg, plat::IDOK);
    });
    EXPECT_EQ(logon_dialog(main), 1);
    // Without this flag a script that never ran would pass, as its checks would simply not happen.
    EXPECT_TRUE(seen);
    // Of the eleven letters typed the first seven are kept. The values are stored under the
    // shortened ID, so the section name and the current user agree.
    EXPECT_EQ(korvo::program_settings.user_id, "christo");
    EXPECT_EQ(ini("christo", "FULLNAME"), "Chris Long");
    EXPECT_EQ(ini("christo", "MAILADDR"), "");   // written even when empty
    EXPECT_EQ(ini("_MAIL", "USERID"), "alice");  // the logon lasts for this run only
}

TEST_F(ClientDialogs, LogonCancelWritesNothing) {
    plat::headless::push_dialog_script("DLG_LOGON", [](plat::HWND dlg) {
        plat::set_dlg_item_text(dlg, 4110, "Someone Else");
        plat::headless::press_button(dlg, plat::IDCANCEL);
    });
    EXPECT_EQ(logon_dialog(main), 0);
    // The name typed before the cancel must not reach the configuration.
    EXPECT_EQ(ini("alice", "FULLNAME"), "<none>");
}

// A number from 30 up is kept. Anything lower, an empty field or text that is not a number becomes
// 72, so 29 gives 72 while 30 stays.
TEST_F(ClientDialogs, MessageOptionsStoreSendWrapByItsRule) {
    struct Case {
        const char* typed;
        const char* stored;
    } cases[] = {{"20", "72"},  {"30", "30"}, {"29", "72"},
                 {"abc", "72"}, {"", "72"},   {"100", "100"}};
    for (const Case& c : cases) {
        plat::headless::push_dialog_script("DLG_MSGOPT", [&](plat::HWND dlg) {
            plat::set_dlg_item_text(dlg, 1022, c.typed);
            plat::headless::press_button(dlg, plat::IDOK);
        });
        EXPECT_EQ(message_options_dialog(main), 1);
        EXPECT_EQ(ini("alice", "SENDWRAP"), c.stored) << "typed '" << c.typed << "'";
        // The running client must take over the stored value at once, without reading the
        // configuration again.
        EXPECT_EQ(std::to_string(client_state.options.send_wrap), c.stored);
    }
}

TEST_F(ClientDialogs, MessageOptionsShowAndWriteEverySwitch) {
    tree.ini("alice", "BCC", "copy@localhost");
    tree.ini("alice", "OPT_ATTACH", "1");
    // This switch is set in memory and OPT_ATTACH above as a stored key; the dialog has to show
    // both as ticked.
    client_state.options.opt_tab = true;
    plat::headless::push_dialog_script("DLG_MSGOPT", [&](plat::HWND dlg) {
        EXPECT_TRUE(plat::is_dlg_button_checked(dlg, 1001));   // OPT_SIG
        EXPECT_TRUE(plat::is_dlg_button_checked(dlg, 1002));   // OPT_WRAP
        EXPECT_FALSE(plat::is_dlg_button_checked(dlg, 1003));  // registered
        EXPECT_TRUE(plat::is_dlg_button_checked(dlg, 1024));   // OPT_TAB
        EXPECT_TRUE(plat::is_dlg_button_checked(dlg, 1028));   // OPT_ATTACH
        EXPECT_EQ(plat::get_dlg_item_text(dlg, 1021), "copy@localhost");
        EXPECT_EQ(plat::get_dlg_item_text(dlg, 1022), "72");
        // Without a SIGFILE key the field shows the default signature file in the user's own
        // directory.
        EXPECT_EQ(plat::get_dlg_item_text(dlg, 1000),
                  korvo::mail_config.users_dir + "\\alice\\signatur.txt");
        // A press flips a switch: 1001, 1024, 1028 and 1033 go from on to off, 1003 and 1023 from
        // off to on. 1002 is left alone, so OPT_WRAP must be written as 1.
        for (int id : {1001, 1003, 1023, 1024, 1028, 1033})
            plat::headless::press_button(dlg, id);
        plat::set_dlg_item_text(dlg, 1000, "C:\\SIG.TXT");
        plat::headless::press_button(dlg, plat::IDOK);
    });
    ASSERT_EQ(message_options_dialog(main), 1);
    EXPECT_EQ(ini("alice", "OPT_SIG"), "0");
    EXPECT_EQ(ini("alice", "OPT_WRAP"), "1");
    EXPECT_EQ(ini("alice", "OPT_BCC"), "1");
    EXPECT_EQ(ini("alice", "OPT_TAB"), "0");
    EXPECT_EQ(ini("alice", "OPT_ATTACH"), "0");
    EXPECT_EQ(ini("alice", "OPT_SENDPROMPT"), "0");
    EXPECT_EQ(ini("alice", "SIGFILE"), "C:\\SIG.TXT");
    EXPECT_TRUE(message_fields.registered);
    EXPECT_EQ(ini("alice", "OPT_SNDREG"), "<none>");  // registered lives in memory only
    EXPECT_FALSE(client_state.options.opt_sig);
    EXPECT_FALSE(client_state.options.opt_sendprompt);
    EXPECT_TRUE(client_state.options.opt_bcc);
}

TEST_F(ClientDialogs, AnEmptyAutoBccAddressRemovesBothKeys) {
    tree.ini("alice", "BCC", "copy@localhost");
    tree.ini("alice", "OPT_BCC", "1");
    client_state.options.opt_bcc = true;
    plat::headless::push_dialog_script("DLG_MSGOPT", [](plat::HWND dlg) {
        // The box is still ticked when OK is pressed. The empty address decides, and both keys are
        // removed rather than written as empty or 0.
        EXPECT_TRUE(plat::is_dlg_button_checked(dlg, 1023));
        plat::set_dlg_item_text(dlg, 1021, "");
        plat::headless::press_button(dlg, plat::IDOK);
    });
    ASSERT_EQ(message_options_dialog(main), 1);
    EXPECT_EQ(ini("alice", "BCC"), "<none>");
    EXPECT_EQ(ini("alice", "OPT_BCC"), "<none>");
}

TEST_F(ClientDialogs, SendOptionsPreselectQueueingWithoutNetworkOrWhenStored) {
    // A null dqueue stands for no stored key. Queueing is preselected when the network is absent
    // or the key is 1; in the last case a stored 0 does not win over the missing network.
    struct Case {
        bool network_absent;
        const char* dqueue;
        bool later;
    } cases[] = {
        {false, nullptr, false}, {true, nullptr, true}, {false, "1", true}, {true, "0", true}};
    for (const Case& c : cases) {
        korvo::engine.network_absent = c.network_absent;
        tree.ini("alice", "OPT_DQUEUE", c.dqueue);
        // Starts as the opposite of the expected value, so the check fails if the script never
        // runs.
        bool later = !c.later;
        plat::headless::push_dialog_script("DLG_SEND", [&](plat::HWND dlg) {
            later = plat::is_dlg_button_checked(dlg, 1031);
            // 1030 and 1031 are a pair of which exactly one is ticked.
            EXPECT_NE(later, plat::is_dlg_button_checked(dlg, 1030));
            plat::headless::press_button(dlg, plat::IDOK);
        });
        EXPECT_EQ(send_options_dialog(main), 1);
        EXPECT_EQ(later, c.later) << c.network_absent << " " << (c.dqueue ? c.dqueue : "-");
        EXPECT_EQ(client_state.options.queue_later, c.later);
    }
}

TEST_F(ClientDialogs, SendOptionsSaveWritesTheKeysOkOnlyDirectCancelNothing) {
    plat::headless::push_dialog_script("DLG_SEND", [this](plat::HWND dlg) {
        EXPECT_TRUE(plat::is_dlg_button_checked(dlg, 5802));  // DIRECT defaults to 1
        // Each press flips its switch away from the start value, so the values that Save writes
        // differ from the defaults.
        for (int id : {1001, 1003, 5802, 1031})
            plat::headless::press_button(dlg, id);
        plat::headless::press_button(dlg, 2640);  // Save: the dialog stays open
        EXPECT_EQ(ini("alice", "OPT_SIG"), "0");
        EXPECT_EQ(ini("alice", "OPT_DQUEUE"), "1");
        // Save stores the registered switch under a key of its own, unlike the message options,
        // which keep it in memory.
        EXPECT_EQ(ini("alice", "OPT_SNDREG"), "1");
        EXPECT_EQ(ini("_SMTP", "DIRECT"), "0");
        // Chooses sending now after the Save, so that the choice in memory and the stored
        // OPT_DQUEUE differ when OK is pressed.
        plat::headless::press_button(dlg, 1030);
        plat::headless::press_button(dlg, plat::IDOK);
    });
    EXPECT_EQ(send_options_dialog(main), 1);
    EXPECT_FALSE(client_state.options.queue_later);
    EXPECT_EQ(ini("alice", "OPT_DQUEUE"), "1");  // OK keeps the choice in memory only
    // Save writes the keys of its own switches and does not add others with their defaults.
    EXPECT_EQ(ini("alice", "OPT_ATTACH"), "<none>");

    plat::headless::push_dialog_script("DLG_SEND", [](plat::HWND dlg) {
        plat::headless::press_button(dlg, 5802);
        plat::headless::press_button(dlg, plat::IDCANCEL);
    });
    EXPECT_EQ(send_options_dialog(main), 0);
    // The press would have turned DIRECT back to 1; Cancel drops it and the stored 0 stays.
    EXPECT_EQ(ini("_SMTP", "DIRECT"), "0");
}

TEST_F(ClientDialogs, SystemOptionsSaveTheSharedKeysAndAskForARestart) {
    tree.ini("_SMTP", "GATE", "old.gate");
    plat::headless::push_dialog_script("DLG_OPTIONS", [](plat::HWND dlg) {
        EXPECT_EQ(plat::get_dlg_item_text(dlg, 5801), "30");
        EXPECT_EQ(plat::get_dlg_item_text(dlg, 5803), "old.gate");
        // Text that is not a number is stored as 0; neither the 30 shown before nor another
        // default comes back.
        plat::set_dlg_item_text(dlg, 5801, "soon");
        plat::set_dlg_item_text(dlg, 5803, "");
        plat::headless::press_button(dlg, 5805);
        plat::headless::press_button(dlg, plat::IDOK);
    });
    EXPECT_EQ(options_dialog(main), 1);
    EXPECT_EQ(ini("_SMTP", "TIMER"), "0");
    EXPECT_EQ(ini("_SMTP", "GATE"), "<none>");
    EXPECT_EQ(ini("_GLOBAL", "DEBUG"), "1");
    // VERBOSE was not touched in the dialog but is written all the same, as an explicit 0.
    EXPECT_EQ(ini("_GLOBAL", "VERBOSE"), "0");
    // Stops the test when no box was shown, because back() on an empty list is undefined.
    ASSERT_FALSE(plat::headless::message_boxes().empty());
    EXPECT_EQ(plat::headless::message_boxes().back().caption, "Option Change");
}

TEST_F(ClientDialogs, TheFontKeyChoosesTheBodyFont) {
    // No key, 1, 3 and the unknown 9 all lead to Courier. 4 selects the user's own font, which is
    // Courier New as long as no FNAME is stored.
    struct Case {
        const char* font;
        const char* face;
        bool fixed;
    } cases[] = {{nullptr, "Courier", true},    {"0", "System", false}, {"1", "Courier", true},
                 {"2", "MS Sans Serif", false}, {"3", "Courier", true}, {"9", "Courier", true},
                 {"4", "Courier New", true}};
    for (const Case& c : cases) {
        tree.ini("alice", "FONT", c.font);
        BodyFont f = body_font(0);
        EXPECT_EQ(f.face, c.face) << (c.font ? c.font : "no FONT");
        EXPECT_EQ(f.fixed, c.fixed) << (c.font ? c.font : "no FONT");
        // Each body_font call is paired with a release, so that no case sees the font of the one
        // before.
        release_body_font();
    }
    // The user's own font: FHEIGHT 65525 is a height of 11; FWIDTH gives the wrap width.
    tree.ini("alice", "FONT", "4");
    tree.ini("alice", "FNAME", "Liberation Serif");
    tree.ini("alice", "FPITCH", "18");  // variable pitch, roman family
    tree.ini("alice", "FWIDTH", "7");
    BodyFont own = body_font(0);
    EXPECT_EQ(own.face, "Liberation Serif");
    // 65525 is 65536 - 11, the value -11 in 16 bits. No FHEIGHT key is written in this test, so 11
    // is also the height used without one.
    EXPECT_EQ(own.height, 11);
    // The pitch is in the low bits of FPITCH: 18 is 16 + 2, and 2 means variable, so the font is
    // not fixed.
    EXPECT_FALSE(own.fixed);
    EXPECT_EQ(own.average_width, 7);
    release_body_font();
}

}  // namespace
}  // namespace korvo_test
