// Lookup of users, aliases and lists, and the envelope writer of new messages.
// The sources are USERS.SYS, the [_aliases] section and the user sections of KORVO.INI, and
// list files named by aliases. Expansion stops at an alias that names itself (directly or
// through others) or lies kAliasDepthLimit aliases deep: an "[E]" line names it and that
// branch writes nothing.
#pragma once

#include <string>
#include <string_view>

#include "common/local_names.h"
#include "platform/file.h"
#include "platform/text.h"

namespace korvo {

inline constexpr int kAliasDepthLimit = 16;
inline constexpr int kBuilderAliasSize = 140;  // alias values as the message builder reads them
inline constexpr int kReaderAliasSize = 144;   // as the R-line reader reads them
inline constexpr int kLocalAliasSize = 130;    // as local delivery reads them
inline constexpr int kListLineSkip = 2;        // lines of this length or less are skipped

// Names of users, hosts and aliases compare without case (ASCII letters only).
using plat::equal_nocase;

// True when USERS.SYS lists the name (any case, whole line), or when USERS.SYS cannot be
// opened, in which case every name counts as registered.
bool is_registered_user(std::string_view name);

// True when the text holds a slash or a backslash and names a file that can be read.
bool is_list_file(std::string_view value);

// The envelope writers return false (0) when a line could not be written; the entry is then
// no good and the caller drops it.
[[nodiscard]] bool write_envelope_line(plat::File& entry, char tag, std::string_view address);
// The client resolves local host names, logs its steps and takes a name that is a path as a
// list file; the agent (which writes only notices) does neither. Chosen by program_settings.
[[nodiscard]] bool expand_address(plat::File& entry, char tag, std::string_view address);
// The client keeps commas inside double quotes; the agent splits at every comma. 1 when every
// line was written.
[[nodiscard]] int expand_address_list(plat::File& entry, std::string_view list);

}  // namespace korvo
