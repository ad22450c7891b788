// Resources of the delivery agent: DLG_ABOUT and its icon.
#include "resources/resources.h"

namespace korvo {

const plat::ResourceSet& agent_resources() {
    static const plat::ResourceSet set = [] {
        plat::ResourceSet s;
        s.dialogs.push_back({"DLG_ABOUT"});
        s.icons.push_back({"WS_SMTP"});
        return s;
    }();
    return set;
}

}  // namespace korvo
