// The client's windows and dialogs in their headless form: the dialogs run as modal dialogs
// of the window layer (answered by test scripts when there is no display); the compose window
// is stood in for by a script that fills its fields. Without a script a compose window is
// abandoned as if cancelled, so a command-line job never waits for a window nobody can see.
// Not re-entrant beyond what a modal dialog allows.
#include "client/windows.h"

#include "client/attachments.h"
#include "client/state.h"
#include "common/config.h"
#include "platform/ui.h"

namespace korvo::client {
namespace {

ComposeScript compose_script;

// OK and Cancel end the dialog with 1 and 0; the close box acts as Cancel.
plat::LRESULT ok_cancel(plat::HWND dlg, plat::UINT msg, plat::WPARAM wp) {
    if (msg == plat::WM_CLOSE) {
        plat::end_dialog(dlg, 0);
        return 1;
    }
    if (msg != plat::WM_COMMAND) return 0;
    if (plat::loword(wp) == plat::IDOK) plat::end_dialog(dlg, 1);
    if (plat::loword(wp) == plat::IDCANCEL) plat::end_dialog(dlg, 0);
    return 1;
}

}  // namespace

void set_compose_script(ComposeScript script) {
    compose_script = std::move(script);
}

int open_compose_window(plat::HWND main_window) {
    compose_fields fields;
    fields.to = message_fields.to;
    fields.cc = message_fields.cc;
    fields.bcc = message_fields.bcc;
    fields.subject = message_fields.subject;
    if (!message_fields.include_path.empty())
        read_include_text(main_window, message_fields.include_path, fields.body);
    if (compose_script && compose_script(fields)) {
        send_composed_message(fields);
        return 1;
    }
    clear_attachments();
    if (client_state.command_mode) close_main_window();
    return 1;
}

int logon_dialog(plat::HWND owner) {
    int r = plat::dialog_box(owner, "DLG_LOGON",
                             [](plat::HWND dlg, plat::UINT msg, plat::WPARAM wp, plat::LPARAM) {
                                 if (msg == plat::WM_INITDIALOG) {
                                     plat::set_dlg_item_text(dlg, 4020, program_settings.user_id);
                                     return plat::LRESULT{1};
                                 }
                                 if (msg == plat::WM_COMMAND && plat::loword(wp) == plat::IDOK) {
                                     std::string user = plat::get_dlg_item_text(dlg, 4020);
                                     if (!user.empty()) program_settings.user_id = user;
                                 }
                                 return ok_cancel(dlg, msg, wp);
                             });
    return r == 1 ? 1 : 0;
}

int options_dialog(plat::HWND owner) {
    int r = plat::dialog_box(owner, "DLG_OPTIONS",
                             [](plat::HWND dlg, plat::UINT msg, plat::WPARAM wp, plat::LPARAM) {
                                 return ok_cancel(dlg, msg, wp);
                             });
    return r == 1 ? 1 : 0;
}

int input_prompt(plat::HWND owner, const std::string& prompt) {
    int r = plat::dialog_box(
        owner, "DLG_INPUT",
        [&prompt](plat::HWND dlg, plat::UINT msg, plat::WPARAM wp, plat::LPARAM) {
            if (msg == plat::WM_INITDIALOG) {
                plat::set_dlg_item_text(dlg, kInputPromptControl, prompt);
                plat::set_dlg_item_text(dlg, kInputTextControl, client_state.last_input);
                return plat::LRESULT{1};
            }
            if (msg == plat::WM_COMMAND && plat::loword(wp) == plat::IDOK) {
                std::string text = plat::get_dlg_item_text(dlg, kInputTextControl);
                client_state.last_input = text.substr(0, kInputTextLimit);
            }
            return ok_cancel(dlg, msg, wp);
        });
    return r == 1 ? 1 : 0;
}

void refresh_attachment_line(plat::HWND) {}

}  // namespace korvo::client
