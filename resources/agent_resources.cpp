// Resources of the korvod1 delivery agent: DLG_ABOUT in its small layout and the WS_SMTP
// icon; the agent has no menu. Built once on first use; lives for the whole program.
#include "resources/resources.h"
#include "resources/shared_resources.h"

namespace korvo {

const plat::ResourceSet& agent_resources() {
    static const plat::ResourceSet set = [] {
        plat::ResourceSet s;
        s.dialogs.push_back(about_dialog_small());
        s.icons.push_back(envelope_icon());
        return s;
    }();
    return set;
}

}  // namespace korvo
