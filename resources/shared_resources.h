// Resource pieces that several programs carry: the two layouts of the About box and the
// icons. Each call builds a fresh copy of the template; never fails.
#pragma once

#include "platform/resources.h"

namespace korvo {

// DLG_ABOUT of the server and the client: 161 x 138 units, seven static lines, six
// controls with placeholder texts.
plat::DialogTemplate about_dialog_large();
// DLG_ABOUT of the agent: 161 x 110 units, three static lines; 5601 to 5603 pre-set with
// contact lines, 5605 and 5606 empty.
plat::DialogTemplate about_dialog_small();

plat::IconTemplate idle_server_icon();  // WS_SMD
plat::IconTemplate busy_server_icon();  // WS_SMD1
plat::IconTemplate envelope_icon();     // WS_SMTP

}  // namespace korvo
