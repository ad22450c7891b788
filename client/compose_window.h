// The compose window "Create Message" (class CRMSGWND) inside the client: its control ids
// and commands, the layout of its 16 controls, the navigation procedure of its fields and
// buttons, and the window procedure. open_compose_window (client/windows.h) opens it.
// Failures: a window that cannot be made is reported by a message box and ends the client.
// Single thread; the procedures may be re-entered from the modal dialogs they open.
#pragma once

#include <array>
#include <string>

#include "platform/types.h"
#include "platform/ui.h"

namespace korvo::client {

inline constexpr const char* kComposeClass = "CRMSGWND";
inline constexpr const char* kComposeTitle = "Create Message";
inline constexpr int kComposeControls = 16;

// Control ids (9000 + creation index).
enum ComposeId : int {
    kIdFirstControl = 9000,
    kIdTo = 9004,
    kIdToButton = 9005,
    kIdCc = 9006,
    kIdCcButton = 9007,
    kIdBcc = 9008,
    kIdBccButton = 9009,
    kIdSubject = 9010,
    kIdBody = 9011,
    kIdSend = 9012,
    kIdCancel = 9013,
    kIdAttachLine = 9014,
    kIdAttach = 9015,
};

// Commands of the compose window (menu WS_MSG and the program's own).
enum ComposeCommand : unsigned {
    kCmdAddressBook = 101,
    kCmdAttachFile = 102,
    kCmdUndo = 103,
    kCmdDelete = 104,
    kCmdSelectAll = 105,
    kCmdFillFields = 931,
    kCmdMessageOptions = 1550,
    kCmdCancelMessage = 2630,
    kCmdSendMessage = 3210,
    kCmdCut = 3240,
    kCmdCopy = 3250,
    kCmdPaste = 3260,
    kCmdPasteFile = 3270,
    kCmdRefreshAttachments = 7321,
};

struct ControlPlace {
    int x = 0, y = 0, width = 0, height = 0;
};
// Positions of the 16 controls for a client area of width by height pixels.
std::array<ControlPlace, kComposeControls> layout_compose_controls(int width, int height,
                                                                   plat::BaseUnits units);

// The navigation procedure run by the controls 9004 to 9015 before their own procedure.
plat::LRESULT TABPROC(plat::HWND control, plat::UINT msg, plat::WPARAM wp, plat::LPARAM lp);
// Subclasses a control with TABPROC, keeping its procedure.
void subclass_with_tabproc(plat::HWND control);
void forget_tabproc(plat::HWND control);

plat::LRESULT UIPROC(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wp, plat::LPARAM lp);

// The real compose window (open_compose_window decides between it and a script).
int open_compose_ui(plat::HWND main_window);
// Whether open_compose_window shows the real window: always on a display; headless only
// after set_headless_compose_window(true) (tests of the window itself).
bool compose_window_wanted();
void set_headless_compose_window(bool on);

// The body's wrap margin in pixels while OPT_WRAP is on (0: none set); kept for the back end
// and for tests.
int compose_wrap_margin();

// The compose window's edit commands on its body (103, 104, 105, 3240 to 3270).
void body_edit_command(plat::HWND compose, plat::HWND body, unsigned command);
// Paste File: the chosen file's bytes onto the clipboard; 1 when something was put there.
int load_file_to_clipboard(plat::HWND owner);

// The body's limit in bytes: the server's MAXSIZE (its default when not set; 0, no limit).
inline constexpr int kDefaultBodyLimit = 10 * 1024 * 1024;
int body_text_limit();
// Tells the user that a paste or an included file was refused because it does not fit.
void report_text_too_long(plat::HWND owner);
// Notes what the fields hold once the window is filled; discard_confirmed asks "Discard
// this message?" when a field differs from that or a file is attached, and is true when
// nothing would be lost or the user answered Yes.
void remember_compose_fields(plat::HWND compose);
bool discard_confirmed(plat::HWND compose);

// A header field as it may go into the message: every CR and LF becomes a blank.
std::string single_line(std::string text);

}  // namespace korvo::client
