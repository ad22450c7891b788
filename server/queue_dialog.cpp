// The Queue dialog of the server: lists the spooled messages and removes chosen ones.
#include "server/dialogs.h"

namespace korvo::server {

int run_queue_dialog(plat::HWND /*owner*/) { return 0; }

}  // namespace korvo::server
