// korvod's check of KORVO.INI against the table of keys (see check.cpp).
#pragma once

#include <string>

#include "platform/types.h"

namespace korvo::server {

// The line that names the first value korvod cannot use, or "" when it can use them all.
std::string fatal_setting();
// Logs the findings that do not stop korvod, and a HOSTNAME that does not name this host.
void log_setting_warnings(plat::HWND window);
// korvod --check: every finding on standard output, "error: ..." or "warning: ...";
// returns 78 when korvod could not start with this configuration, else 0.
int check_configuration();

}  // namespace korvo::server
