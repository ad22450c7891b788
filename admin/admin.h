// korvocfg: the commands that keep the mail tree's registers (USERS.SYS, ALIASES.SYS, the
// [_aliases] and user sections of KORVO.INI, list files) in the formats the three programs
// read. Each command returns the program's exit status; failures are reported on standard
// error (common/exit_status.h) and leave every file as it was. Single-threaded.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvo::admin {

using Words = std::vector<std::string>;

// Limits of the readers the registers serve.
inline constexpr std::size_t kUserNameLimit = 19;     // the user-ID buffer of 20
inline constexpr std::size_t kAliasNameLimit = 79;    // ALIASES.SYS lines of 79
inline constexpr std::size_t kFullNameLimit = 79;     // FULLNAME read as 80
inline constexpr std::size_t kAddressLimit = 79;      // MAILADDR read as 80
inline constexpr std::size_t kMailboxLimit = 143;     // MAILBOX read as 144
inline constexpr std::size_t kAliasValueLimit = 128;  // local delivery reads 129
inline constexpr std::size_t kMemberLimit = 137;      // list lines of 140 with CR LF

int user_add(const Words& args);
int user_remove(const Words& args);
int user_list(const Words& args);
int user_passwd(const Words& args);
int alias_set(const Words& args);
int alias_remove(const Words& args);
int list_add(const Words& args);
int list_remove(const Words& args);
int list_members_add(const Words& args);
int list_members_remove(const Words& args);
int dkim_keygen(const Words& args);
int check(const Words& args);
int queue(const Words& args);

// Whether ./KORVO.INI or the Windows directory's KORVO.INI exists; when neither does, a
// failure (78) is recorded. Makes nothing, not even the Windows directory.
bool configuration_exists();
// Before a command: 0 when there is a configuration to work on (root then works as the
// tree's owner, and the tree's directories are made), else the exit status (78).
int settle_tree();

// Shared by the commands.
// Why a name cannot be a user or alias name; nullopt when it can.
std::optional<std::string> name_fault(const std::string& name, std::size_t limit);
// Why a text is no mail address (local-part@domain; a bare local name too when
// bare_allowed); nullopt when it is one.
std::optional<std::string> address_fault(const std::string& address, bool bare_allowed);
// Why a path cannot be a mailbox (a directory, or in a directory that does not exist).
std::optional<std::string> mailbox_fault(const std::string& dos_path);
// Why a value cannot be stored (control characters, too long); nullopt when it can.
std::optional<std::string> value_fault(const std::string& value, std::size_t limit);
// The domain the DKIM signatures name: DKIMDOMAIN, else this host's name.
std::string dkim_domain_setting();
// Settles local_host_name as the programs do.
void settle_host_name();
// The registered users (USERS.SYS), empty when the file is missing.
Words registered_users();
bool is_user(const Words& users, const std::string& name);
// The alias name of an ALIASES.SYS line (up to its first blank).
std::string alias_line_name(const std::string& line);
// The directory and the main mailbox's directory of a user.
std::string user_directory(const std::string& name);
// Takes "--key value" and "--key=value" options out of args; nullopt and a failure when an
// option is unknown or has no value.
std::optional<std::vector<std::pair<std::string, std::string>>> take_options(Words& args,
                                                                             const Words& known);

}  // namespace korvo::admin
