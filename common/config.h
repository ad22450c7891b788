// Configuration: which KORVO.INI is used, the mail tree's paths derived from it, and the few
// program-wide settings every program shell reads at start. Filled once by load_config while
// the main window is created, then read-only.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

namespace korvo {

// Fixed limits of the configuration values.
inline constexpr int kMailDirReadSize = 79;
inline constexpr int kDirReadSize = 99;
inline constexpr int kCurrentDirLimit = 143;
inline constexpr int kUserIdReadSize = 20;
inline constexpr int kTimeZoneReadSize = 10;

struct MailConfig {
    std::string ini_path;     // "<cwd>\KORVO.INI" or the bare "KORVO.INI"
    std::string program_tag;  // "GSC", "SMD" or "NSD"
    std::string mail_dir;
    std::string spool_dir;
    std::string users_dir;
    std::string cfg_dir;
    std::string syslog_path;
    std::string users_sys_path;
    std::string aliases_sys_path;
};
extern MailConfig mail_config;

// The three programs differ in a few rules (logging, host identity, fold width...).
enum class Program { client, server, agent };

// Settings the program shells read right after load_config, shared by the other modules.
struct ProgramSettings {
    Program program = Program::agent;
    std::string user_id = "root";  // [_MAIL] USERID (client, agent)
    std::string time_zone;         // [_GLOBAL] TZ; "" for the machine's own offset
    bool debug_mode = false;       // [_GLOBAL] DEBUG
    bool verbose_mode = true;      // [_GLOBAL] VERBOSE (server only; always on elsewhere)
    bool console_filter = false;   // [_SMTP] FILTER (server only)
};
extern ProgramSettings program_settings;

// Fills mail_config (and program_settings.program from the tag) from KORVO.INI, and nothing
// else: no directory, no message box.
void derive_config(std::string_view tag);
// Fills mail_config (and program_settings.program from the tag); creates the four
// directories; returns 1 when USERS.SYS exists, else shows the stop box and returns 0.
int load_config(plat::HWND owner, std::string_view tag);

// Whether mail_config.spool_dir names a directory (load_config could make it).
bool spool_directory_usable();
// The failure text for a spool directory that is not usable.
std::string spool_directory_fault();

// Reads user_id, time_zone and debug_mode as the client and the agent do.
void read_program_settings();

// Profile calls on mail_config.ini_path.
std::string ini_string(std::string_view section, std::string_view key, const char* def, int size);
int ini_int(std::string_view section, std::string_view key, int def);
bool ini_write(std::string_view section, std::string_view key, const char* value);

}  // namespace korvo
