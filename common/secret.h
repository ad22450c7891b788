// Secrets kept in files of their own (a password for the gateway): read only from a regular
// file that belongs to the running user and that no one else may read or write, so a
// password never sits in a file the whole machine can read. Returns the first line.
#pragma once

#include <optional>
#include <string>

namespace korvo {

// The file's first line (without its line end), or nothing with the reason in why.
std::optional<std::string> read_secret_file(const std::string& dos_path, std::string& why);

}  // namespace korvo
