// The server's own reading of the local name sources: the [_aliases] section of KORVO.INI,
// USERS.SYS (one user name per line, compared without case) and list files (one member per
// line), read through the shared local name sources. Read sizes are the server's limits. Failures
// are results (a missing user register is "not found", a list's fault is named); nothing is logged
// here. Re-entrant.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/local_names.h"

namespace korvo::server {

inline constexpr int kAliasValueSize = 79;

// The alias value, or nothing when the alias is missing or empty.
std::optional<std::string> alias_value(std::string_view name);
// Whether the value names a list file (it holds a backslash or a slash).
bool names_list_file(std::string_view value);
// The members of a list file as written into R lines, or why the list has none to give.
struct ListMembers {
    ListFault fault = ListFault::none;
    std::vector<std::string> members;
};
ListMembers list_members(std::string_view path);
// Whether USERS.SYS registers the name (compared in full, without case); nothing when the
// file cannot be opened.
std::optional<bool> registered_user(std::string_view name);

}  // namespace korvo::server
