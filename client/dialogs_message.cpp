// The compose window's option dialogs: DLG_MSGOPT "Message Options" (signature, wrapping,
// Tab, automatic BCC, send prompt, encoding of text attachments) and DLG_SEND "Send
// Message" (signature, registered, direct sending, now or later). OK takes the values into
// the running client and writes the user's keys; Cancel and the close box change nothing.
// Modal; DLG_MSGOPT opens DLG_SEND from inside itself.
#include <string>

#include "client/dialogs.h"
#include "client/state.h"
#include "common/config.h"
#include "delivery/builder.h"
#include "delivery/engine.h"
#include "platform/event.h"
#include "platform/ui.h"

namespace korvo::client {
namespace {

// Both dialogs edit the same running state, client_state.options and message_fields.registered,
// and keep the lasting values in the INI section named by the user id. An init function fills the
// controls when a dialog opens, and a take function moves them back on OK. DLG_SEND also has a
// Save button, which writes the user's keys and leaves the dialog open. Since DLG_MSGOPT can open
// DLG_SEND over itself, it must refresh what the inner dialog may have changed before its own OK
// reads the controls.
constexpr int kIdSigFile = 1000;
// DLG_SEND uses this id and kIdRegistered too, so a change of either number affects both dialogs.
constexpr int kIdSignature = 1001;
constexpr int kIdWrap = 1002;
constexpr int kIdRegistered = 1003;
constexpr int kIdBccAddress = 1021;
constexpr int kIdWrapColumn = 1022;
constexpr int kIdAutoBcc = 1023;
constexpr int kIdAllowTab = 1024;
constexpr int kIdEncodeText = 1028;
constexpr int kIdSendNow = 1030;
constexpr int kIdQueueLater = 1031;
constexpr int kIdSendPrompt = 1033;
constexpr int kIdEditSignature = 4;
constexpr int kIdSetSendOptions = 3210;
constexpr int kIdSave = 2640;
constexpr int kIdDirect = 5802;
constexpr int kSmallestSendWrap = 30;

// Gives the section name for the INI calls below. It is looked up at each call, so a new logon
// takes effect without further steps.
const std::string& user() {
    return program_settings.user_id;
}

const char* flag(bool on) {
    return on ? "1" : "0";
}

std::string cut(std::string text, std::size_t limit) {
    if (text.size() > limit) text.resize(limit);
    return text;
}

std::string signature_path() {
    std::string path = ini_string(user(), "SIGFILE", "", kSigFileCapacity);
    // Without a SIGFILE key the path is built from the user's directory: users_dir "C:\U" and user
    // "anna" give "C:\U\anna\signatur.txt". The dialog shows this path, so OK then stores it as
    // the SIGFILE key unless the box was edited.
    if (path.empty()) path = mail_config.users_dir + "\\" + user() + "\\signatur.txt";
    return path;
}

// DLG_MSGOPT --------------------------------------------------------------------------

void init_message_options(plat::HWND dlg) {
    ClientOptions& o = client_state.options;
    plat::check_dlg_button(dlg, kIdSignature, o.opt_sig);
    plat::check_dlg_button(dlg, kIdWrap, o.opt_wrap);
    plat::check_dlg_button(dlg, kIdRegistered, message_fields.registered);
    plat::check_dlg_button(dlg, kIdAllowTab, o.opt_tab);
    plat::check_dlg_button(dlg, kIdSendPrompt, o.opt_sendprompt);
    plat::check_dlg_button(dlg, kIdAutoBcc, o.opt_bcc);
    plat::set_dlg_item_text(dlg, kIdSigFile, signature_path());
    plat::set_dlg_item_text(dlg, kIdWrapColumn, std::to_string(o.send_wrap));
    // This switch is read afresh from the INI file, and the running option is set to it as the
    // dialog opens; the other check boxes show the running values.
    o.opt_attach = ini_int(user(), "OPT_ATTACH", 0) != 0;
    plat::check_dlg_button(dlg, kIdEncodeText, o.opt_attach);
    plat::set_dlg_item_text(dlg, kIdBccAddress, ini_string(user(), "BCC", "", kBccKeyCapacity));
}

void take_message_options(plat::HWND dlg) {
    ClientOptions& o = client_state.options;
    // Each row ties an INI key to its check box and its running option. A new switch needs a row
    // here and a matching check_dlg_button call in init_message_options.
    struct Switch {
        const char* key;
        int id;
        bool* value;
    } switches[] = {
        {"OPT_SIG", kIdSignature, &o.opt_sig},
        {"OPT_WRAP", kIdWrap, &o.opt_wrap},
        {"OPT_BCC", kIdAutoBcc, &o.opt_bcc},
        {"OPT_TAB", kIdAllowTab, &o.opt_tab},
        {"OPT_ATTACH", kIdEncodeText, &o.opt_attach},
        {"OPT_SENDPROMPT", kIdSendPrompt, &o.opt_sendprompt},
    };
    for (const Switch& s : switches) {
        *s.value = plat::is_dlg_button_checked(dlg, s.id);
        ini_write(user(), s.key, flag(*s.value));
    }
    std::string bcc = cut(plat::get_dlg_item_text(dlg, kIdBccAddress), kBccKeyCapacity - 1);
    if (!bcc.empty()) {
        ini_write(user(), "BCC", bcc.c_str());
    } else {
        // This has to follow the loop, which has just stored the state of the BCC box. With the
        // box ticked and no address the loop sets opt_bcc and writes "1"; these lines then replace
        // both, so automatic BCC is not left on without an address.
        ini_write(user(), "BCC", nullptr);
        ini_write(user(), "OPT_BCC", nullptr);
        o.opt_bcc = false;
    }
    bool ok = false;
    int column = plat::get_dlg_item_int(dlg, kIdWrapColumn, &ok);
    // Text that is not a number or a column below 30 falls back to the default: 29 is replaced, 30
    // is kept. There is no upper limit here.
    if (!ok || column < kSmallestSendWrap) column = kDefaultSendWrap;
    o.send_wrap = column;
    // The message builder has its own copy of the column, which must change together with the
    // option.
    builder_settings.send_wrap = column;
    ini_write(user(), "SENDWRAP", std::to_string(column).c_str());
    // The registered mark belongs to the current message and gets no key here; only Save in
    // DLG_SEND writes OPT_SNDREG.
    message_fields.registered = plat::is_dlg_button_checked(dlg, kIdRegistered);
    std::string sig = cut(plat::get_dlg_item_text(dlg, kIdSigFile), kSigFileCapacity - 1);
    ini_write(user(), "SIGFILE", sig.c_str());
}

// Controls are only read into the options on OK. Both ways of cancelling end with 0, which
// message_options_dialog passes on.
plat::LRESULT WS_MSGOPTMSGPROC(plat::HWND dlg, plat::UINT msg, plat::WPARAM wp, plat::LPARAM) {
    switch (msg) {
        case plat::WM_INITDIALOG:
            init_message_options(dlg);
            return 1;
        case plat::WM_CLOSE:
            plat::end_dialog(dlg, 0);
            return 1;
        case plat::WM_COMMAND:
            switch (plat::loword(wp)) {
                case kIdEditSignature:
                    // The editor gets the path as it stands in the box, even if it has not been
                    // saved yet.
                    start_signature_editor(
                        cut(plat::get_dlg_item_text(dlg, kIdSigFile), kSigFileCapacity - 1));
                    break;
                case kIdSetSendOptions:
                    send_options_dialog(dlg);
                    // OK or Save in the inner dialog may have changed the mark. Without this
                    // refresh, OK here would read the old check box and undo that change.
                    plat::check_dlg_button(dlg, kIdRegistered, message_fields.registered);
                    break;
                case plat::IDOK:
                    take_message_options(dlg);
                    plat::end_dialog(dlg, 1);
                    break;
                case plat::IDCANCEL:
                    plat::end_dialog(dlg, 0);
                    break;
                default:
                    break;
            }
            return 1;
        default:
            return 0;
    }
}

// DLG_SEND ----------------------------------------------------------------------------

void init_send_options(plat::HWND dlg, plat::HWND owner) {
    ClientOptions& o = client_state.options;
    plat::check_dlg_button(dlg, kIdSignature, o.opt_sig);
    plat::check_dlg_button(dlg, kIdRegistered, message_fields.registered);
    plat::check_dlg_button(dlg, kIdDirect, ini_int("_SMTP", "DIRECT", 1) != 0);
    // Sending later is preselected if the user's key asks for it or if there is no network:
    // OPT_DQUEUE 0 with network_absent set still selects "later". The running option is set at
    // once, as the dialog opens.
    o.queue_later = ini_int(user(), "OPT_DQUEUE", 0) != 0 || engine.network_absent;
    plat::check_radio_button(dlg, kIdSendNow, kIdQueueLater,
                             o.queue_later ? kIdQueueLater : kIdSendNow);
    center_window(owner, dlg, 0);
}

// The dialog's values into the running client; with write, into KORVO.INI as well.
void take_send_options(plat::HWND dlg, bool write) {
    ClientOptions& o = client_state.options;
    o.opt_sig = plat::is_dlg_button_checked(dlg, kIdSignature);
    o.queue_later = plat::is_dlg_button_checked(dlg, kIdQueueLater);
    message_fields.registered = plat::is_dlg_button_checked(dlg, kIdRegistered);
    // The direct switch goes into none of the running values set here, so it is written to the INI
    // file below even when write is false. It lies in the _SMTP section and is therefore not bound
    // to one user.
    bool direct = plat::is_dlg_button_checked(dlg, kIdDirect);
    if (write) {
        ini_write(user(), "OPT_SIG", flag(o.opt_sig));
        ini_write(user(), "OPT_DQUEUE", flag(o.queue_later));
        ini_write(user(), "OPT_SNDREG", flag(message_fields.registered));
    }
    ini_write("_SMTP", "DIRECT", flag(direct));
}

}  // namespace

// A result of 1 means that OK was pressed and the options have been taken over.
int message_options_dialog(plat::HWND owner) {
    return plat::dialog_box(owner, "DLG_MSGOPT", WS_MSGOPTMSGPROC) == 1 ? 1 : 0;
}

int send_options_dialog(plat::HWND owner) {
    // The lambda carries the owner to init_send_options, which centres the dialog over it. When
    // called from DLG_MSGOPT, the owner is that dialog.
    auto proc = [owner](plat::HWND dlg, plat::UINT msg, plat::WPARAM wp,
                        plat::LPARAM) -> plat::LRESULT {
        switch (msg) {
            case plat::WM_INITDIALOG:
                init_send_options(dlg, owner);
                return 1;
            case plat::WM_CLOSE:
                plat::end_dialog(dlg, 0);
                return 1;
            case plat::WM_COMMAND:
                switch (plat::loword(wp)) {
                    case plat::IDOK:
                        take_send_options(dlg, false);
                        plat::end_dialog(dlg, 1);
                        break;
                    case kIdSave:
                        // Save does not end the dialog. The values are in the running client from
                        // here on, so a later Cancel does not take them back.
                        take_send_options(dlg, true);
                        break;
                    case plat::IDCANCEL:
                        plat::end_dialog(dlg, 0);
                        break;
                    default:
                        break;
                }
                return 1;
            default:
                return 0;
        }
    };
    return plat::dialog_box(owner, "DLG_SEND", proc) == 1 ? 1 : 0;
}

}  // namespace korvo::client
