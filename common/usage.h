// --help and --version, answered before anything else starts: no window, no log line, no
// lock, no file. A program passes its own usage text; the shared part (environment and
// files) is added here so the three programs and korvocfg tell the same story.
#pragma once

#include <string_view>

namespace korvo {

inline constexpr const char* kVersion = KORVO_VERSION;

// When the only argument is "--help" or "--version", prints the usage text (with the
// environment and files) or the version on standard output and returns 0; otherwise -1.
int answer_help_or_version(int argc, char** argv, std::string_view program, std::string_view usage);

}  // namespace korvo
