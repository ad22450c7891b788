// The resource sets of the programs (menus, dialog templates, icons, strings), as data.
// Each program passes its set to plat::set_resources at start. The sets are built once on
// first use and live for the whole program; safe to call repeatedly.
#pragma once

#include "platform/resources.h"

namespace korvo {

const plat::ResourceSet& server_resources();
const plat::ResourceSet& agent_resources();
const plat::ResourceSet& client_resources();

}  // namespace korvo
