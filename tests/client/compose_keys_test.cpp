// The compose window's keyboard, layout and opening rules, headless: Tab, Shift+Tab and
// Enter through TABPROC, the body's own Tab with OPT_TAB, the fields filled from
// message_fields, a second open only focusing, and resizing with its minimum size and the
// saved SMTPWIN.
#include <string>
#include <vector>

#include "ui_fixture.h"

namespace korvo_test {
namespace {

using namespace korvo::client;

using ComposeKeys = ClientUiTest;

TEST_F(ComposeKeys, TabShiftTabAndEnterMoveTheFocusInTheFieldOrder) {
    ASSERT_NE(open(), 0u);
    struct Case {
        int from;
        char key;
        bool shift;
        int to;
    } cases[] = {
        // Tab: each address button before its field, as on screen.
        {kIdToButton, '\t', false, kIdTo},
        {kIdTo, '\t', false, kIdCcButton},
        {kIdCcButton, '\t', false, kIdCc},
        {kIdCc, '\t', false, kIdBccButton},
        {kIdBccButton, '\t', false, kIdBcc},
        {kIdBcc, '\t', false, kIdSubject},
        {kIdSubject, '\t', false, kIdBody},
        {kIdBody, '\t', false, kIdSend},
        {kIdSend, '\t', false, kIdCancel},
        {kIdCancel, '\t', false, kIdAttach},
        {kIdAttach, '\t', false, kIdToButton},
        // Shift+Tab: the same way back.
        {kIdToButton, '\t', true, kIdAttach},
        {kIdBody, '\t', true, kIdSubject},
        {kIdAttach, '\t', true, kIdCancel},
        {kIdCc, '\t', true, kIdCcButton},
        {kIdCcButton, '\t', true, kIdTo},
        // Enter in a field: the next field, over the buttons.
        {kIdTo, '\r', false, kIdCc},
        {kIdCc, '\r', false, kIdBcc},
        {kIdSubject, '\r', false, kIdBody},
    };
    for (const Case& c : cases) {
        plat::set_focus(control(c.from));
        type(control(c.from), c.key, c.shift);
        EXPECT_EQ(plat::get_dlg_ctrl_id(plat::get_focus()), c.to)
            << "from " << c.from << (c.shift ? " shift+" : " ") << int(c.key);
    }
    // The keys that moved the focus never reached a field's text.
    for (int id : {kIdTo, kIdCc, kIdBcc, kIdSubject, kIdBody})
        EXPECT_EQ(text(id), "") << id;
}

TEST_F(ComposeKeys, TheBodyTakesTabWithOptTabAndEnterAlways) {
    ASSERT_NE(open(), 0u);
    plat::HWND body = control(kIdBody);
    plat::set_focus(body);
    type(body, 'a');
    type(body, '\r');
    type(body, 'b');
    EXPECT_EQ(text(kIdBody), "a\r\nb");
    EXPECT_EQ(plat::get_focus(), body);

    // The option is changed while the window is open, so it has to be looked up at the keystroke
    // and not stored when the window is created.
    client_state.options.opt_tab = true;
    type(body, '\t');
    EXPECT_EQ(text(kIdBody), "a\r\nb\t");
    EXPECT_EQ(plat::get_focus(), body);

    client_state.options.opt_tab = false;
    type(body, '\t');
    EXPECT_EQ(text(kIdBody), "a\r\nb\t");
    // With the option off Tab leaves the body, and the text stays as it was.
    EXPECT_EQ(plat::get_dlg_ctrl_id(plat::get_focus()), kIdSend);
}

TEST_F(ComposeKeys, EnterOnSendSendsTheMessage) {
    ASSERT_NE(open(), 0u);
    plat::set_dlg_item_text(compose(), kIdTo, "bob");
    plat::set_dlg_item_text(compose(), kIdSubject, "By the keyboard");
    bool asked = false;
    // The script has to be queued before Enter is typed, because the dialog takes its answers from
    // it. It captures asked by reference, which is fine as the dialog runs before this test
    // returns.
    plat::headless::push_dialog_script("DLG_SEND", [&](plat::HWND dlg) {
        asked = true;
        plat::headless::press_button(dlg, plat::IDOK);
    });
    plat::set_focus(control(kIdSend));
    type(control(kIdSend), '\r');
    drain();
    // Tells a dialog that was really shown from a message sent without asking.
    EXPECT_TRUE(asked);
    EXPECT_EQ(compose(), 0u);
    // The subject in bob's mailbox shows that the message was delivered and not merely queued.
    EXPECT_NE(read_file(tree.user_dir("bob") + "/main.mbx").find("By the keyboard"),
              std::string::npos);
}

TEST_F(ComposeKeys, OpeningTwiceOnlyFocusesTheOpenWindow) {
    plat::HWND first = open();
    ASSERT_NE(first, 0u);
    plat::set_dlg_item_text(first, kIdSubject, "typed");
    // The second call returns the same handle, and the typed subject survives because the fields
    // are not filled again.
    EXPECT_EQ(open(), first);
    EXPECT_EQ(plat::get_focus(), first);
    EXPECT_EQ(text(kIdSubject), "typed");
}

TEST_F(ComposeKeys, FieldsComeFromMessageFieldsAndTheFocusFollowsTheToField) {
    tree.ini("alice", "BCC", "archive@localhost");
    client_state.options.opt_bcc = true;
    message_fields.to = "bob";
    message_fields.cc = "carol";
    message_fields.subject = "Again";
    ASSERT_NE(open(), 0u);
    EXPECT_EQ(text(kIdTo), "bob");
    EXPECT_EQ(text(kIdCc), "carol");
    EXPECT_EQ(text(kIdBcc), "archive@localhost");  // from the user's BCC key
    EXPECT_EQ(text(kIdSubject), "Again");
    // With a recipient already given the focus starts in the body; with an empty To field, as in
    // the second half, it starts there.
    EXPECT_EQ(plat::get_dlg_ctrl_id(plat::get_focus()), kIdBody);
    plat::send_message(compose(), plat::WM_CLOSE, 1, 0);

    // Cleared by hand so that the earlier recipients do not fill the next window. The BCC key is
    // still stored, so the empty Bcc field comes from the option being off.
    message_fields = message_fields_t{};
    client_state.options.opt_bcc = false;
    ASSERT_NE(open(), 0u);
    EXPECT_EQ(text(kIdBcc), "");
    EXPECT_EQ(plat::get_dlg_ctrl_id(plat::get_focus()), kIdTo);
}

TEST_F(ComposeKeys, ResizingLaysOutTheControlsKeepsTheMinimumAndSavesThePlace) {
    ASSERT_NE(open(), 0u);
    plat::BaseUnits u = plat::dialog_base_units();
    EXPECT_EQ(ini("alice", "SMTPWIN"), "<none>");  // not stored at creation

    plat::move_window(compose(), 30, 40, 600, 400, true);
    plat::Rect send = plat::get_window_rect(control(kIdSend));
    EXPECT_EQ(send.left, 600 - 31 * u.x / 4);
    EXPECT_EQ(send.top, 400 - 24 * u.y / 8);
    plat::Rect body = plat::get_window_rect(control(kIdBody));
    EXPECT_EQ(body.right - body.left, 600 - 4 * u.x / 4);
    EXPECT_EQ(body.bottom - body.top, 400 - 78 * u.y / 8);
    EXPECT_EQ(ini("alice", "SMTPWIN"), "30,40,600,400");

    plat::move_window(compose(), 30, 40, 202 * u.x / 4 - 1, 155 * u.y / 8 - 1, true);
    plat::Rect small = plat::get_window_rect(compose());
    EXPECT_EQ(small.right - small.left, 206 * u.x / 4);
    EXPECT_EQ(small.bottom - small.top, 164 * u.y / 8);
    EXPECT_EQ(ini("alice", "SMTPWIN"),
              "30,40," + std::to_string(206 * u.x / 4) + "," + std::to_string(164 * u.y / 8));

    // A size below the minimum that still arrives (a manager ignoring the hints) moves
    // nothing: the window stays where the manager put it, laid out at its minimum.
    plat::Rect before_small = plat::get_window_rect(compose());
    plat::send_message(compose(), plat::WM_SIZE, 0, plat::make_lparam(50, 40));
    plat::Rect after_small = plat::get_window_rect(compose());
    EXPECT_EQ(std::vector<int>(
                  {after_small.left, after_small.top, after_small.right, after_small.bottom}),
              std::vector<int>(
                  {before_small.left, before_small.top, before_small.right, before_small.bottom}));
    EXPECT_EQ(plat::get_window_rect(control(kIdSend)).left, 202 * u.x / 4 - 31 * u.x / 4);

    // A maximised window is laid out but its size is not kept.
    std::string before = ini("alice", "SMTPWIN");
    plat::send_message(compose(), plat::WM_SIZE, 2, plat::make_lparam(1000, 700));
    EXPECT_EQ(plat::get_window_rect(control(kIdCancel)).left, 1000 - 31 * u.x / 4);
    EXPECT_EQ(ini("alice", "SMTPWIN"), before);

    // The next window opens where the last one was left.
    plat::send_message(compose(), plat::WM_CLOSE, 1, 0);
    plat::move_window(main, 0, 0, 100, 100, false);
    ASSERT_NE(open(), 0u);
    plat::Rect again = plat::get_window_rect(compose());
    EXPECT_EQ(again.left, 30);
    EXPECT_EQ(again.right - again.left, 206 * u.x / 4);
}

TEST_F(ComposeKeys, TheWrapMarginFollowsSendWrapUpToTheClientWidth) {
    // The margin is handed to the body edit, where the back end breaks its lines.
    auto body_wrap = [&] {
        plat::Control* body = plat::ui_state::control_of(control(kIdBody));
        // -1 marks a missing control, because 0 is a real value that means no wrapping.
        return body ? body->wrap_width : -1;
    };
    tree.ini("alice", "SENDWRAP", "40");
    ASSERT_NE(open(), 0u);
    int width = plat::dialog_base_units().x;  // the default FONT 1 measures as the base unit
    // The margin is the column count times the character width, as long as that fits into the
    // client area.
    EXPECT_EQ(compose_wrap_margin(), 40 * width);
    EXPECT_EQ(body_wrap(), 40 * width);
    client_state.options.send_wrap = 72;  // wider than the client area
    // The resize makes the window work the margin out again. 72 columns at a width of 8 would be
    // 576 pixels, so the client width of 500 is the limit.
    plat::move_window(compose(), 0, 0, 500, 400, true);
    EXPECT_EQ(compose_wrap_margin(), 500);
    EXPECT_EQ(body_wrap(), 500);
    plat::send_message(compose(), plat::WM_CLOSE, 1, 0);
    tree.ini("alice", "OPT_WRAP", "0");
    ASSERT_NE(open(), 0u);
    // OPT_WRAP 0 turns the margin off, although SENDWRAP still holds 40.
    EXPECT_EQ(compose_wrap_margin(), 0);
    EXPECT_EQ(body_wrap(), 0);
}

}  // namespace
}  // namespace korvo_test
