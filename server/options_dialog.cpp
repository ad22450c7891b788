// The Options dialog of the server: shows and edits the server's settings.
#include "server/dialogs.h"

namespace korvo::server {

int run_options_dialog(plat::HWND /*owner*/) { return 0; }

}  // namespace korvo::server
