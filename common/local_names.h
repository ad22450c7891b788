// The local name sources, read the same way by the server's recipient check and the
// delivery engine's expansion: the [_aliases] section of KORVO.INI, USERS.SYS (one user name
// per line, compared in full and without case) and list files (one member per line). Every
// call reads the files afresh, so the administrator's changes count at once; USERS.SYS, asked
// for every recipient, is read again whenever its state on disk (which file, its size, its
// change times) differs from the last reading. Failures are results (a file that cannot be
// opened is "nothing"); nothing is logged here. Re-entrant.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo {

inline constexpr int kUsersLineSize = 80;  // USERS.SYS lines: at most 79 characters
inline constexpr int kListLineSize = 140;  // list file lines, line break included
inline constexpr int kDefHostReadSize = 80;
inline constexpr int kMailAddrReadSize = 80;
inline constexpr const char* kLocalHost = "LOCALHOST";

inline constexpr std::string_view kPostmasterName = "postmaster";

// The value of the alias in [_aliases], cut to size - 1 characters; false when the name is
// no alias (a missing key or an empty value). Postmaster (in any case) is always an alias
// unless a user has that name: without its key it is postmaster_fallback().
bool find_alias(std::string_view name, int size, std::string& value);
// The alias as [_aliases] holds it, without postmaster's stand-in (for the administration,
// which edits the keys themselves).
bool alias_key(std::string_view name, int size, std::string& value);
// Whom postmaster reaches without its alias: [_GLOBAL] ADMIN (a user name or an address),
// else the first user of USERS.SYS; "" for nobody.
std::string postmaster_fallback(int size);
// Whether an alias value or a name is taken as a list file's path (it holds "\" or "/"), or
// is a command ("|..."), which read_list refuses.
bool names_list_file(std::string_view value);
// The host a queue run gives a bare local name: this machine (LOCALHOST) for a user whose
// section has a MAILADDR (the part before "-" or "=" names the user), else [_SMTP] DEFHOST.
std::string bare_name_host(std::string_view address);
// Whether USERS.SYS registers the name; nothing when the file cannot be opened.
std::optional<bool> registered_user(std::string_view name);
// The lines of a list file as read (pieces of at most kListLineSize - 1 characters, each
// with its line break if it had one); nothing when the file cannot be opened.
std::optional<std::vector<std::string>> list_file_lines(std::string_view path);

// Why a list alias's value gives no members to deliver to. A value that begins with "|" is
// a command, never run and never read as a path; a path that names anything but a regular
// file (a directory, a FIFO, a device) is no list either, and is not opened. A file whose
// lines hold nothing but blanks is empty. A file that is there but cannot be opened or read
// is unreadable: that may pass, the other faults stay until the administrator acts.
enum class ListFault { none, missing, empty, not_a_list, unreadable };
struct ListRead {
    ListFault fault = ListFault::none;
    std::vector<std::string> lines;  // as list_file_lines gives them, when fault is none
};
ListRead read_list(std::string_view value);
// A few words for the fault ("is missing", "is empty"...), for log lines and reports.
const char* list_fault_text(ListFault fault);
// Whether a list file line names a member: it holds more than blanks and its line break.
bool names_member(std::string_view line);

}  // namespace korvo
