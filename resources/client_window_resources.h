// The client's window templates: the compose window's menu WS_MSG and the dialogs DLG_LOGON,
// DLG_MSGOPT, DLG_SEND, DLG_OPTIONS and DLG_ADDRESS. The client's resource set takes them
// in with add_client_window_resources. Builds fresh copies; never fails.
#pragma once

#include "platform/resources.h"

namespace korvo {

void add_client_window_resources(plat::ResourceSet& set);

}  // namespace korvo
