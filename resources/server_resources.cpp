// Resources of the korvod server: MAINMENU, DLG_ABOUT (the large layout), DLG_OPTIONS,
// DLG_QUEUE, the idle and busy icons WS_SMD and WS_SMD1 and string table entries 131 and
// 132. Positions are dialog units. Built once on first use; lives for the whole program.
#include "platform/styles.h"
#include "resources/resources.h"
#include "resources/shared_resources.h"

namespace korvo {
namespace {

using plat::ControlTemplate;
using plat::DialogTemplate;

// Frame, caption and system menu, shared by the options and queue dialogs so that both boxes look
// alike.
constexpr std::uint32_t kBoxStyle = plat::DS_MODALFRAME | plat::WS_CAPTION | plat::WS_SYSMENU;
constexpr std::uint32_t kTab = plat::WS_TABSTOP;
// LBS_SORT orders the entries by their text, so a list index says nothing about the order of
// insertion. LBS_NOTIFY makes the list report selection changes to its dialog.
constexpr std::uint32_t kListStyle =
    plat::LBS_SORT | plat::LBS_NOTIFY | plat::WS_VSCROLL | plat::WS_BORDER | kTab;

plat::MenuTemplate main_menu() {
    plat::MenuTemplate m;
    m.name = "MAINMENU";
    // An entry is text, command id and sub-entries. The two top entries carry id 0 because they
    // only open their lists; the empty texts with id 0 mark the breaks between commands.
    m.items = {
        {"&File",
         0,
         {{"&Options...", 1090, {}},
          {"", 0, {}},
          {"&About", 1010, {}},
          {"", 0, {}},
          {"E&xit", 1000, {}}}},
        {"&Queues",
         0,
         {{"Queue &Status", 7003, {}},
          {"&Process Queues...", 102, {}},
          {"&Drop connections", 1100, {}}}},
    };
    return m;
}

DialogTemplate options_dialog() {
    DialogTemplate t;
    t.name = "DLG_OPTIONS";
    t.caption = "KORVOD Options";
    // Dialog units scale with this font: one unit is a quarter of its average character width and
    // an eighth of its height. Another face or size therefore resizes the box and the controls
    // together.
    t.font_face = "MS Sans Serif";
    t.font_size = 8;
    t.x = 20;
    t.y = 20;
    t.width = 213;
    t.height = 137;
    t.style = kBoxStyle;
    // List order is also the tab order. WS_GROUP on 1011 opens the radio group and the one on 5802
    // ends it, so choosing one of 1011 to 1013 clears the other two; a control put between them
    // would join the group. Ids are unique only within one template: 1000 is a check box here and
    // Exit in the menu. Labels and the group box use -1.
    t.controls = {
        {"LTEXT", -1, "Queue Process Time:", 6, 6, 79, 8, 0},
        {"EDITTEXT", 5801, "", 90, 4, 32, 12, kTab | plat::ES_AUTOHSCROLL},
        {"AUTOCHECKBOX", 1000, "Accept mail destined for unknown hosts.", 6, 19, 174, 9, kTab},
        {"AUTOCHECKBOX", 1002, "Allow remote access to local lists", 6, 33, 126, 10, kTab},
        {"AUTOCHECKBOX", 1001, "Filter console messages", 7, 46, 105, 10, kTab},
        {"LTEXT", -1, "SMTP Gateway:", 6, 62, 61, 8, 0},
        {"EDITTEXT", 5803, "", 70, 60, 138, 12, kTab | plat::ES_AUTOHSCROLL},
        {"GROUPBOX", -1, "Deliver Options", 5, 76, 112, 58, 0},
        {"AUTORADIOBUTTON", 1011, "Deliver immediate", 10, 89, 72, 10, kTab | plat::WS_GROUP},
        {"AUTORADIOBUTTON", 1012, "Queue multiple recipients", 10, 102, 94, 10, 0},
        {"AUTORADIOBUTTON", 1013, "Queue all mail", 10, 117, 90, 10, 0},
        {"AUTOCHECKBOX", 5802, "SMTP Send Direct", 126, 79, 84, 9, kTab | plat::WS_GROUP},
        {"AUTOCHECKBOX", 5804, "Verbose", 126, 92, 48, 9, kTab},
        {"AUTOCHECKBOX", 5805, "Debug messages", 126, 105, 78, 9, kTab},
        {"DEFPUSHBUTTON", 1, "SAVE", 168, 119, 40, 14, kTab},
        {"PUSHBUTTON", 2, "Cancel", 124, 119, 40, 14, kTab},
    };
    return t;
}

DialogTemplate queue_dialog() {
    DialogTemplate t;
    t.name = "DLG_QUEUE";
    t.caption = "Outbound Queue";
    t.font_face = "MS Sans Serif";
    t.font_size = 8;
    t.x = 0;
    t.y = 0;
    t.width = 265;
    t.height = 132;
    t.style = kBoxStyle;
    // Both columns end at 258 of the 265 units: 101 + 157 for the right-hand fields, 218 + 40 for
    // the Exit button. Recipient lines can be long, so list 1005 also scrolls sideways. Id 1010 is
    // a field here but About in the menu.
    t.controls = {
        {"LTEXT", -1, "Filename:", 6, 4, 44, 7, 0},
        {"LISTBOX", 1003, "", 5, 15, 84, 73, kListStyle},
        {"PUSHBUTTON", 1008, "&Remove", 5, 111, 40, 14, kTab},
        {"PUSHBUTTON", 1006, "Send &One", 50, 111, 40, 14, kTab},
        {"PUSHBUTTON", 1007, "Send &All", 94, 111, 40, 14, kTab},
        {"DEFPUSHBUTTON", 1, "E&xit", 218, 111, 40, 14, kTab},
        {"LTEXT", -1, "Body filename:", 101, 4, 55, 9, 0},
        {"EDITTEXT", 1009, "", 101, 15, 157, 12, kTab | plat::ES_READONLY | plat::ES_AUTOHSCROLL},
        {"LTEXT", -1, "From:", 101, 30, 30, 7, 0},
        {"EDITTEXT", 1004, "", 101, 40, 157, 12, kTab | plat::ES_READONLY | plat::ES_AUTOHSCROLL},
        {"LTEXT", -1, "To:", 101, 55, 30, 7, 0},
        {"LISTBOX", 1005, "", 101, 65, 157, 39, kListStyle | plat::WS_HSCROLL},
        {"LTEXT", -1, "Number of tries:", 6, 95, 57, 7, 0},
        {"EDITTEXT", 1010, "", 65, 92, 24, 12, kTab | plat::ES_AUTOHSCROLL},
    };
    return t;
}

}  // namespace

const plat::ResourceSet& server_resources() {
    // The lambda runs on the first call only, and the language makes concurrent first callers wait
    // for it. The set is const afterwards, so references handed out stay valid.
    static const plat::ResourceSet set = [] {
        plat::ResourceSet s;
        s.menus.push_back(main_menu());
        s.dialogs.push_back(about_dialog_large());
        s.dialogs.push_back(options_dialog());
        s.dialogs.push_back(queue_dialog());
        s.icons.push_back(idle_server_icon());
        s.icons.push_back(busy_server_icon());
        s.strings = {{131, "Error registering window class"}, {132, "Window creation failed!"}};
        return s;
    }();
    return set;
}

}  // namespace korvo
