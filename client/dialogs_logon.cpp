// The dialogs of the client's main window: the logon DLG_LOGON, which chooses user_id and
// writes the user's FULLNAME and MAILADDR; the system options DLG_OPTIONS, which writes the
// keys all three programs share; and the one-line prompt DLG_INPUT. INI writes that fail
// are not noticed. Modal; the procedures may be re-entered only through another dialog.
#include <cstdint>
#include <string>

#include "client/dialogs.h"
#include "client/state.h"
#include "client/windows.h"
#include "common/config.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/styles.h"
#include "platform/ui.h"

namespace korvo::client {
namespace {

// Each dialog here is a procedure handed to plat::dialog_box, and the public function returns 1
// only when that procedure ended with code 1, which is what OK does. The logon procedure keeps
// program_settings.user_id in step with the user box, and show_user then refills the name and
// address from the INI section of that user. The options procedure touches only the INI file, not
// the running settings. The prompt hands its text back through client_state.last_input, so a
// caller reads it there after a result of 1.
constexpr int kIdUser = 4020;
constexpr int kIdFullName = 4110;
constexpr int kIdReturnAddress = 4120;
constexpr int kUsersPiece = 20;         // USERS.SYS lines: pieces of 19 characters
constexpr int kUserValueCapacity = 80;  // FULLNAME and MAILADDR: 79 characters
constexpr std::size_t kTypedUserLimit = 9;
constexpr std::size_t kLogonUserLimit = 7;
// These are the Win32 values of CBN_KILLFOCUS and CBN_EDITCHANGE, compared with the high word of
// wParam in WM_COMMAND.
constexpr unsigned kComboKillFocus = 4;
constexpr unsigned kComboEditChange = 5;

constexpr int kIdTimer = 5801;
constexpr int kIdDirect = 5802;
constexpr int kIdGate = 5803;
constexpr int kIdVerbose = 5804;
constexpr int kIdDebug = 5805;
constexpr int kGateCapacity = 79;  // at most 78 characters

std::string cut(std::string text, std::size_t limit) {
    if (text.size() > limit) text.resize(limit);
    return text;
}

const char* flag(bool on) {
    return on ? "1" : "0";
}

// Runs at start and after each change of the user box. With an empty user id there is no section
// to read, so both fields keep what they show.
void show_user(plat::HWND dlg) {
    const std::string& user = program_settings.user_id;
    if (user.empty()) return;
    plat::set_dlg_item_text(dlg, kIdFullName, ini_string(user, "FULLNAME", "", kUserValueCapacity));
    plat::set_dlg_item_text(dlg, kIdReturnAddress,
                            ini_string(user, "MAILADDR", "", kUserValueCapacity));
}

void init_logon(plat::HWND dlg) {
    // If USERS.SYS cannot be opened the list stays empty, and a name can still be typed into the
    // box.
    if (auto users = plat::File::open(mail_config.users_sys_path, "r")) {
        std::string piece;
        while (users->gets(piece, kUsersPiece)) {
            // The newline is cut off so that it does not become part of the user id when the entry
            // is chosen; a last line without one is added whole.
            std::size_t lf = piece.find('\n');
            if (lf != std::string::npos) piece.resize(lf);
            plat::list_add(dlg, kIdUser, piece);
        }
    }
    plat::set_dlg_item_text(dlg, kIdUser, program_settings.user_id);
    show_user(dlg);
    plat::set_focus(plat::get_dlg_item(dlg, kIdUser));
}

// Returns 1 for the messages it deals with and 0 for the rest. For WM_COMMAND the low word of
// wParam is the control and the high word its notification code.
plat::LRESULT WS_LOGONMSGPROC(plat::HWND dlg, plat::UINT msg, plat::WPARAM wp, plat::LPARAM) {
    if (msg == plat::WM_INITDIALOG) {
        init_logon(dlg);
        return 1;
    }
    if (msg == plat::WM_CLOSE) {
        plat::end_dialog(dlg, 0);
        return 1;
    }
    if (msg != plat::WM_COMMAND) return 0;
    unsigned code = plat::hiword(wp);
    switch (plat::loword(wp)) {
        case kIdUser:
            if (code == plat::CBN_SELCHANGE) {
                int chosen = plat::list_selection(dlg, kIdUser);
                // At this notification a Win32 combo box still has the old text in its edit part,
                // so the name is fetched from the list by index. A negative index means no
                // selection and keeps the current user.
                if (chosen >= 0) program_settings.user_id = plat::list_text(dlg, kIdUser, chosen);
                show_user(dlg);
            } else if (code == kComboEditChange || code == kComboKillFocus) {
                program_settings.user_id =
                    cut(plat::get_dlg_item_text(dlg, kIdUser), kTypedUserLimit);
                show_user(dlg);
            }
            return 1;
        case plat::IDOK: {
            // This is a reference, so the assignment below changes the program-wide user id
            // itself.
            std::string& user = program_settings.user_id;
            // The box is read once more, and its text replaces whatever earlier edits left in
            // user_id. At most seven characters stay: "christina" logs on as "christi".
            user = cut(plat::get_dlg_item_text(dlg, kIdUser), kLogonUserLimit);
            // An empty user would give no section name, so nothing is written; the dialog still
            // ends with 1.
            if (!user.empty()) {
                // 79 is kUserValueCapacity - 1, the longest value that show_user can read back in
                // full.
                std::string name = cut(plat::get_dlg_item_text(dlg, kIdFullName), 79);
                std::string address = cut(plat::get_dlg_item_text(dlg, kIdReturnAddress), 79);
                ini_write(user, "FULLNAME", name.c_str());
                ini_write(user, "MAILADDR", address.c_str());
            }
            plat::end_dialog(dlg, 1);
            return 1;
        }
        case plat::IDCANCEL:
            plat::end_dialog(dlg, 0);
            return 1;
        default:
            return 1;
    }
}

void init_options(plat::HWND dlg) {
    // The cast keeps the low 16 bits, so the box shows 0 to 65535 whatever the key holds: 65537
    // appears as 1 and -1 as 65535.
    auto timer = static_cast<std::uint16_t>(ini_int("_SMTP", "TIMER", 30));
    plat::set_dlg_item_text(dlg, kIdTimer, std::to_string(timer));
    // A missing DIRECT key counts as on. The "Send Message" dialog reads the same key with the
    // same default, so change both together.
    plat::check_dlg_button(dlg, kIdDirect, ini_int("_SMTP", "DIRECT", 1) != 0);
    plat::set_dlg_item_text(dlg, kIdGate, ini_string("_SMTP", "GATE", "", kGateCapacity));
    plat::check_dlg_button(dlg, kIdVerbose, ini_int("_GLOBAL", "VERBOSE", 0) != 0);
    plat::check_dlg_button(dlg, kIdDebug, ini_int("_GLOBAL", "DEBUG", 0) != 0);
}

void save_options(plat::HWND dlg) {
    bool ok = false;
    int minutes = plat::get_dlg_item_int(dlg, kIdTimer, &ok);
    // Text that is not a number and values outside 0 to 65535 are stored as 0. The upper bound
    // matches the 16 bits init_options reads back; without it 70000 would be shown as 4464 next
    // time.
    if (!ok || minutes < 0 || minutes > 0xFFFF) minutes = 0;
    ini_write("_SMTP", "TIMER", std::to_string(minutes).c_str());
    ini_write("_SMTP", "DIRECT", flag(plat::is_dlg_button_checked(dlg, kIdDirect)));
    std::string gate = cut(plat::get_dlg_item_text(dlg, kIdGate), kGateCapacity - 1);
    // An empty gate is passed on as a null pointer, not as an empty string.
    ini_write("_SMTP", "GATE", gate.empty() ? nullptr : gate.c_str());
    ini_write("_GLOBAL", "DEBUG", flag(plat::is_dlg_button_checked(dlg, kIdDebug)));
    ini_write("_GLOBAL", "VERBOSE", flag(plat::is_dlg_button_checked(dlg, kIdVerbose)));
}

plat::LRESULT WS_SYSOPTMSGPROC(plat::HWND dlg, plat::UINT msg, plat::WPARAM wp, plat::LPARAM) {
    switch (msg) {
        case plat::WM_INITDIALOG:
            init_options(dlg);
            return 1;
        case plat::WM_CLOSE:
            plat::end_dialog(dlg, 0);
            return 1;
        case plat::WM_COMMAND:
            if (plat::loword(wp) == plat::IDOK) {
                save_options(dlg);
                // The notice comes after saving and before the dialog ends, so it appears on top
                // of the open dialog. It is needed because save_options leaves the values of the
                // running program as they are.
                plat::message_box(dlg,
                                  "Options are loaded when programs start, you have to restart!",
                                  "Option Change", plat::MB_OK);
                plat::end_dialog(dlg, 1);
            } else if (plat::loword(wp) == plat::IDCANCEL) {
                plat::end_dialog(dlg, 0);
            }
            return 1;
        default:
            return 0;
    }
}

}  // namespace

// Results other than 1 are folded into 0, so callers have just two cases to handle.
int logon_dialog(plat::HWND owner) {
    return plat::dialog_box(owner, "DLG_LOGON", WS_LOGONMSGPROC) == 1 ? 1 : 0;
}

int options_dialog(plat::HWND owner) {
    return plat::dialog_box(owner, "DLG_OPTIONS", WS_SYSOPTMSGPROC) == 1 ? 1 : 0;
}

int input_prompt(plat::HWND owner, const std::string& prompt) {
    // The prompt is captured by reference, which relies on dialog_box returning only after the
    // dialog has ended; a dialog outliving this call would need a copy.
    auto proc = [owner, &prompt](plat::HWND dlg, plat::UINT msg, plat::WPARAM wp,
                                 plat::LPARAM) -> plat::LRESULT {
        if (msg == plat::WM_INITDIALOG) {
            center_window(owner, dlg, 0);
            plat::set_dlg_item_text(dlg, kInputPromptControl, prompt);
            // The previous answer is offered again as the starting text.
            plat::set_dlg_item_text(dlg, kInputTextControl, client_state.last_input);
            return 1;
        }
        if (msg == plat::WM_CLOSE) {
            plat::end_dialog(dlg, 0);
            return 1;
        }
        if (msg != plat::WM_COMMAND) return 0;
        if (plat::loword(wp) == plat::IDOK) {
            // Only OK stores the text, cut to kInputTextLimit; after a result of 0 last_input
            // still holds the older answer. An empty answer also counts as OK.
            client_state.last_input =
                cut(plat::get_dlg_item_text(dlg, kInputTextControl), kInputTextLimit);
            plat::end_dialog(dlg, 1);
        } else if (plat::loword(wp) == plat::IDCANCEL) {
            plat::end_dialog(dlg, 0);
        }
        return 1;
    };
    return plat::dialog_box(owner, "DLG_INPUT", proc) == 1 ? 1 : 0;
}

}  // namespace korvo::client
