// Modules of our own that a program opens only when it needs what they hold (the window back
// end, TLS), so that a start which does not use them never loads their libraries. A module is
// looked for in lib/korvo beside the executable's bin directory, in build and install trees
// alike; an environment variable may name another file. Opened modules stay loaded.
#pragma once

#include <string>

namespace plat {

// Where the module file is: the file named by override_env when that is set and not empty,
// else <dir of the executable>/../lib/korvo/<file>.
std::string module_path(const char* file, const char* override_env);

// The address of the C entry `entry` in the module at path, opened now; nullptr with the
// reason in error when the module cannot be opened or has no such entry.
void* module_entry(const std::string& path, const char* entry, std::string& error);

}  // namespace plat
