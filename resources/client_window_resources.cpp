// The client's window templates as data: the menu WS_MSG of the compose window and the
// dialogs of the logon, the message and send options, the system options and the address
// book. Positions are dialog units. Check boxes and radio buttons toggle themselves.
// Builds fresh copies on each call; never fails.
#include "resources/client_window_resources.h"

#include "platform/styles.h"

namespace korvo {
namespace {

using plat::DialogTemplate;

// Applied by box() to each dialog in this file, so a bit changed here changes all five at once.
constexpr std::uint32_t kBoxStyle = plat::DS_MODALFRAME | plat::WS_CAPTION | plat::WS_SYSMENU;
constexpr std::uint32_t kTab = plat::WS_TABSTOP;
// As in Win32, a group runs from a control with this bit up to the next one that has it, in
// template order. Arrow keys stay inside it, and an automatic radio button clears only its
// neighbours there, so moving rows can change which buttons exclude each other.
constexpr std::uint32_t kGroup = plat::WS_GROUP;
// Horizontal scrolling lets a text grow past the visible width of its field; without it, typing
// stops at the right edge.
constexpr std::uint32_t kEdit = kTab | plat::WS_BORDER | plat::ES_AUTOHSCROLL;

// Fills in everything except the controls, which the caller assigns afterwards. Dialog units scale
// with the font, so another face or size here would resize each dialog and all its controls.
DialogTemplate box(const char* name, const char* caption, int x, int y, int w, int h) {
    DialogTemplate t;
    t.name = name;
    t.caption = caption;
    t.font_face = "MS Sans Serif";
    t.font_size = 8;
    t.x = x;
    t.y = y;
    t.width = w;
    t.height = h;
    t.style = kBoxStyle;
    return t;
}

// Each entry is text, command number and children. A popup carries 0 and its children; Options and
// AddrBook have none and act as commands straight from the bar. Cancel and Exit both carry 2630,
// so a handler cannot tell them apart by number. The text after \t is only shown at the right and
// binds no key.
plat::MenuTemplate compose_menu() {
    plat::MenuTemplate m;
    m.name = "WS_MSG";
    m.items = {
        {"&File",
         0,
         {{"&Send", 3210, {}},
          {"&Cancel", 2630, {}},
          {"&Attach File...", 102, {}},
          {"E&xit", 2630, {}}}},
        {"&Edit",
         0,
         {{"&Undo\tAlt+BkSp", 103, {}},
          {"Cu&t\tCTRL_X", 3240, {}},
          {"&Copy\tCTRL_C", 3250, {}},
          {"&Paste\tCTRL_V", 3260, {}},
          {"&Delete\tDel", 104, {}},
          {"&Select All", 105, {}},
          {"Paste &File...", 3270, {}}}},
        {"&Options", 1550, {}},
        {"&AddrBook....", 101, {}},
    };
    return m;
}

DialogTemplate logon_dialog() {
    DialogTemplate t = box("DLG_LOGON", "Logon", 6, 18, 189, 73);
    // A label with an & hands its Alt key to the control after it, so each RTEXT must stay
    // directly before its field. The combo box height of 70 includes the dropped list, which is
    // why 9 + 70 may exceed the dialog's 73.
    t.controls = {
        {"GROUPBOX", -1, "Mailbox", 3, 0, 184, 53, 0},
        {"RTEXT", -1, "&User-ID:", 21, 11, 44, 8, 0},
        {"COMBOBOX", 4020, "", 67, 9, 65, 70,
         plat::CBS_DROPDOWN | plat::CBS_SORT | plat::WS_VSCROLL | kTab},
        {"RTEXT", -1, "&Full Name:", 23, 25, 42, 8, 0},
        {"EDITTEXT", 4110, "", 67, 23, 117, 12, kEdit},
        {"RTEXT", -1, "&Return address:", 7, 39, 58, 8, 0},
        {"EDITTEXT", 4120, "", 67, 37, 117, 12, kEdit},
        {"DEFPUSHBUTTON", 1, "Ok", 147, 56, 40, 14, kTab},
        {"PUSHBUTTON", 2, "Cancel", 105, 56, 40, 14, kTab},
    };
    return t;
}

DialogTemplate message_options_dialog() {
    DialogTemplate t = box("DLG_MSGOPT", "Message Options", 0, 0, 187, 159);
    // Row order is also Tab order: OK and Cancel sit at the top right but are reached last. Check
    // boxes 1002, 1023 and 1001 stand beside the fields 1022, 1021 and 1000 that hold their
    // values.
    t.controls = {
        {"AUTOCHECKBOX", 1003, "&Registered", 4, 4, 57, 11, kTab},
        {"AUTOCHECKBOX", 1024, "&Allow TAB in message text", 4, 19, 114, 10, kTab},
        {"AUTOCHECKBOX", 1002, "Auto &Wrap at", 4, 33, 58, 10, kTab},
        {"EDITTEXT", 1022, "", 64, 32, 40, 12, kEdit},
        {"AUTOCHECKBOX", 1023, "Auto &BCC", 4, 49, 47, 10, kTab},
        {"EDITTEXT", 1021, "", 58, 47, 125, 12, kEdit},
        {"AUTOCHECKBOX", 1033, "&Prompt for Send Options", 4, 65, 100, 10, kTab},
        {"PUSHBUTTON", 3210, "&Set Send Options", 111, 63, 71, 14, kTab},
        {"GROUPBOX", -1, "Attachments", 2, 80, 183, 29, 0},
        {"AUTOCHECKBOX", 1028, "&Encode Text Files", 10, 94, 75, 10, kTab},
        {"GROUPBOX", 1004, "Signature File", 2, 110, 183, 46, 0},
        {"AUTOCHECKBOX", 1001, "&Include Signature", 5, 123, 81, 10, kTab},
        {"EDITTEXT", 1000, "", 5, 138, 117, 13, kEdit},
        {"PUSHBUTTON", 4, "&Edit", 130, 137, 50, 14, kTab},
        {"DEFPUSHBUTTON", 1, "OK", 131, 2, 50, 14, kTab},
        {"PUSHBUTTON", 2, "Cancel", 131, 18, 50, 14, kTab},
    };
    return t;
}

DialogTemplate send_dialog() {
    DialogTemplate t = box("DLG_SEND", "Send Message", 0, 0, 153, 80);
    // The group opened at 1030 holds 1031 as well and ends at OK, which carries kGroup for that
    // purpose. Only 1030 is a Tab stop; the arrow keys reach 1031. The rows select neither button.
    t.controls = {
        {"AUTOCHECKBOX", 1001, "&Include Signature", 4, 6, 81, 10, kTab},
        {"AUTOCHECKBOX", 1003, "&Registered", 4, 21, 57, 11, kTab},
        {"AUTOCHECKBOX", 5802, "SMTP Send &Direct", 4, 37, 84, 10, kTab},
        {"AUTORADIOBUTTON", 1030, "Send &Now", 4, 52, 84, 10, kTab | kGroup},
        {"AUTORADIOBUTTON", 1031, "&Queue for later delivery", 4, 67, 97, 10, 0},
        {"DEFPUSHBUTTON", 1, "OK", 108, 6, 39, 14, kTab | kGroup},
        {"PUSHBUTTON", 2, "Cancel", 108, 22, 39, 14, kTab},
        {"PUSHBUTTON", 2640, "&Save", 108, 63, 39, 14, kTab},
    };
    return t;
}

DialogTemplate system_options_dialog() {
    DialogTemplate t = box("DLG_OPTIONS", "KORVO Options", 6, 18, 213, 122);
    // Group boxes only draw frames and start no keyboard group. Number 5802 also names a check box
    // in DLG_SEND, so a control number is meaningful only together with its dialog.
    t.controls = {
        {"GROUPBOX", -1, "KORVOD (smtp listener)", 3, 3, 208, 27, 0},
        {"LTEXT", -1, "Queue Process Time:", 7, 17, 79, 8, 0},
        {"EDITTEXT", 5801, "", 90, 15, 32, 12, kEdit},
        {"GROUPBOX", -1, "KORVO1 (smtp mailer)", 3, 32, 208, 42, 0},
        {"AUTOCHECKBOX", 5802, "SMTP Send Direct", 7, 44, 84, 10, kTab},
        {"LTEXT", -1, "SMTP Gateway:", 7, 59, 61, 8, 0},
        {"EDITTEXT", 5803, "", 70, 57, 138, 12, kEdit},
        {"GROUPBOX", -1, "Common", 3, 76, 111, 42, 0},
        {"AUTOCHECKBOX", 5804, "Verbose", 7, 88, 48, 10, kTab},
        {"AUTOCHECKBOX", 5805, "Debug messages", 7, 103, 78, 10, kTab},
        {"DEFPUSHBUTTON", 1, "SAVE", 168, 86, 40, 14, kTab},
        {"PUSHBUTTON", 2, "Cancel", 169, 103, 40, 14, kTab},
    };
    return t;
}

DialogTemplate address_dialog() {
    DialogTemplate t = box("DLG_ADDRESS", "Address Book", 0, 0, 245, 179);
    // Extended selection gives the SHIFT and CTRL picking that the hint under the list describes.
    // Sorting means an entry's index need not match the order of insertion, and LBS_NOTIFY is what
    // reports selection changes and double clicks to the dialog.
    constexpr std::uint32_t kList = plat::LBS_SORT | plat::LBS_NOTIFY | plat::LBS_EXTENDEDSEL |
                                    plat::WS_VSCROLL | plat::WS_BORDER | kTab;
    // The radio group runs from 1301 to just before field 1014, whose kGroup ends it; the frame
    // and label in between are no radio buttons, so they do not disturb it. The list ends at 59 +
    // 86 = 145, leaving room for the hint at 150.
    t.controls = {
        {"GROUPBOX", -1, "", 4, 7, 237, 14, 0},
        {"AUTORADIOBUTTON", 1301, "Local ", 9, 8, 33, 10, kTab | kGroup},
        {"AUTORADIOBUTTON", 1302, "Shared Names", 51, 8, 58, 10, 0},
        {"AUTORADIOBUTTON", 1303, "Personal Names", 119, 8, 69, 10, 0},
        {"AUTORADIOBUTTON", 1304, "List", 198, 8, 33, 11, 0},
        {"GROUPBOX", -1, "", 4, 24, 237, 33, 0},
        {"LTEXT", -1, "Name:", 7, 30, 30, 8, 0},
        {"EDITTEXT", 1014, "", 43, 27, 161, 13, kEdit | kGroup},
        {"LTEXT", -1, "Address:", 6, 45, 33, 8, 0},
        {"EDITTEXT", 1015, "", 43, 42, 161, 13, kEdit},
        {"PUSHBUTTON", 1017, "Add", 209, 27, 28, 27, kTab},
        {"LISTBOX", 1013, "", 4, 59, 237, 86, kList},
        {"CTEXT", 1020, "Select multiple items using SHIFT or CTRL with left mouse button.", 4, 150,
         237, 10, 0},
        {"PUSHBUTTON", 1016, "Delete", 6, 162, 31, 14, kTab},
        {"DEFPUSHBUTTON", 1, "OK", 176, 162, 31, 14, kTab},
        {"PUSHBUTTON", 2, "Cancel", 210, 162, 31, 14, kTab},
    };
    return t;
}

}  // namespace

// Appends to what the set already holds and checks for no duplicates, so a second call on the same
// set would add each template again. client_resources() calls it once, while building its static
// set.
void add_client_window_resources(plat::ResourceSet& set) {
    set.menus.push_back(compose_menu());
    set.dialogs.push_back(logon_dialog());
    set.dialogs.push_back(message_options_dialog());
    set.dialogs.push_back(send_dialog());
    set.dialogs.push_back(system_options_dialog());
    set.dialogs.push_back(address_dialog());
}

}  // namespace korvo
