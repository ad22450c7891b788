// Resources of the mail client: MAINMENU, the input prompt DLG_INPUT, DLG_ABOUT in its large
// layout and the icon WS_SMTP, plus the compose window's menu and dialogs
// (client_window_resources.cpp). Built once on first use; lives for the whole program.
#include "resources/client_window_resources.h"
#include "resources/resources.h"
#include "resources/shared_resources.h"

namespace korvo {
namespace {

plat::MenuTemplate client_main_menu() {
    plat::MenuTemplate m{"MAINMENU", {}};
    m.items.push_back({"&File", 0, {{"&Logon...", 217, {}}, {"E&xit", 1600, {}}}});
    m.items.push_back({"&Create_Msg...", 8004, {}});
    m.items.push_back(
        {"&Queues",
         0,
         {{"&Show Queues", 1520, {}}, {"&Process One...", 8003, {}}, {"Process &All", 1510, {}}}});
    m.items.push_back({"&About...", 1500, {}});
    return m;
}

plat::DialogTemplate input_dialog() {
    plat::DialogTemplate d;
    d.name = "DLG_INPUT";
    d.caption = "KORVO Input";
    d.font_face = "MS Sans Serif";
    d.font_size = 8;
    d.x = 6;
    d.y = 18;
    d.width = 167;
    d.height = 59;
    d.controls = {
        {"LTEXT", 5610, "Standard prompt", 3, 4, 161, 12},
        {"EDITTEXT", 5620, "", 3, 20, 161, 12},
        {"DEFPUSHBUTTON", 1, "Ok", 135, 36, 28, 20},
    };
    return d;
}

}  // namespace

const plat::ResourceSet& client_resources() {
    static const plat::ResourceSet set = [] {
        plat::ResourceSet s;
        s.menus.push_back(client_main_menu());
        s.dialogs.push_back(about_dialog_large());
        s.dialogs.push_back(input_dialog());
        add_client_window_resources(s);  // WS_MSG and the window dialogs
        s.icons.push_back(envelope_icon());
        return s;
    }();
    return set;
}

}  // namespace korvo
