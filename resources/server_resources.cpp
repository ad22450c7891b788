// Resources of the SMTP server: MAINMENU, DLG_ABOUT, DLG_OPTIONS, DLG_QUEUE, icons.
#include "resources/resources.h"

namespace korvo {

const plat::ResourceSet& server_resources() {
    static const plat::ResourceSet set = [] {
        plat::ResourceSet s;
        s.menus.push_back({"MAINMENU", {}});
        s.dialogs.push_back({"DLG_ABOUT"});
        s.dialogs.push_back({"DLG_OPTIONS"});
        s.dialogs.push_back({"DLG_QUEUE"});
        s.icons.push_back({"WS_SMD"});
        s.icons.push_back({"WS_SMD1"});
        return s;
    }();
    return set;
}

}  // namespace korvo
