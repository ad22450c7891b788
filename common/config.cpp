// Configuration: decides which KORVO.INI every profile call uses, derives the mail tree's
// paths from its [_GLOBAL] keys, creates the four directories and checks for USERS.SYS.
// Also reads the few settings each program shell keeps beside it. Filled once at start and
// read-only afterwards; not re-entrant while it runs (nothing it calls dispatches messages).
// Failures are the return value of load_config; a missing directory is left to the first
// file operation in it to report.
#include "common/config.h"

#include <sys/stat.h>

#include <string>

#include "platform/files.h"
#include "platform/profile.h"
#include "platform/types.h"
#include "platform/ui.h"

namespace korvo {

MailConfig mail_config;
ProgramSettings program_settings;

namespace {

constexpr const char* kIniName = "KORVO.INI";
constexpr int kTagLength = 3;
constexpr const char* kNoUsersText = "YOU MUST RUN KORVOCFG AND REGISTER USERS!";
constexpr const char* kNoUsersCaption = "KORVO";

struct TagProgram {
    const char* tag;
    Program program;
};
constexpr TagProgram kTags[] = {
    {"GSC", Program::client}, {"SMD", Program::server}, {"NSD", Program::agent}};

// A configured directory replaces the derived one only when at least one character was read.
std::string directory(const char* key, const std::string& derived) {
    std::string value = ini_string("_GLOBAL", key, nullptr, kDirReadSize);
    return value.empty() ? derived : value;
}

}  // namespace

std::string ini_string(std::string_view section, std::string_view key, const char* def, int size) {
    std::string out;
    plat::get_private_profile_string(section, key, def, out, size, mail_config.ini_path);
    return out;
}

int ini_int(std::string_view section, std::string_view key, int def) {
    return plat::get_private_profile_int(section, key, def, mail_config.ini_path);
}

bool ini_write(std::string_view section, std::string_view key, const char* value) {
    return plat::write_private_profile_string(section, key, value, mail_config.ini_path);
}

void derive_config(std::string_view tag) {
    mail_config.program_tag = std::string(tag.substr(0, kTagLength));
    for (const TagProgram& t : kTags)
        if (mail_config.program_tag == t.tag) program_settings.program = t.program;

    // A KORVO.INI in the current directory wins over the one in the Windows directory. A
    // current directory longer than its limit cannot be named; the bare name is used then.
    std::string cwd = plat::current_directory();
    if (plat::file_exists(kIniName) && static_cast<int>(cwd.size()) <= kCurrentDirLimit)
        mail_config.ini_path = cwd + "\\" + kIniName;
    else
        mail_config.ini_path = kIniName;

    MailConfig& c = mail_config;
    c.mail_dir = ini_string("_GLOBAL", "MAILDIR", "C:\\MAIL", kMailDirReadSize);
    c.spool_dir = directory("SPOOLDIR", c.mail_dir + "\\SPOOL");
    c.syslog_path = c.spool_dir + "\\SYSLOG.TXT";
    c.users_dir = directory("USERSDIR", c.mail_dir + "\\users");
    c.cfg_dir = directory("CFGDIR", c.mail_dir + "\\CFG");
    c.users_sys_path = c.cfg_dir + "\\USERS.SYS";
    c.aliases_sys_path = c.cfg_dir + "\\ALIASES.SYS";
}

int load_config(plat::HWND owner, std::string_view tag) {
    derive_config(tag);
    MailConfig& c = mail_config;
    // One level each; an existing directory is the usual case, so failures are ignored.
    for (const std::string* dir : {&c.mail_dir, &c.spool_dir, &c.users_dir, &c.cfg_dir})
        plat::make_dir(*dir);

    if (plat::file_exists(c.users_sys_path)) return 1;
    plat::message_box(owner, kNoUsersText, kNoUsersCaption, plat::MB_ICONSTOP);
    return 0;
}

bool spool_directory_usable() {
    struct stat st {};
    return ::stat(plat::host_path(mail_config.spool_dir).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string spool_directory_fault() {
    return "the spool directory " + mail_config.spool_dir +
           " cannot be made (see MAILDIR and SPOOLDIR in KORVO.INI)";
}

void read_program_settings() {
    ProgramSettings& s = program_settings;
    // The zone of every date written; without a value, the machine's own offset.
    s.time_zone = ini_string("_GLOBAL", "TZ", "", kTimeZoneReadSize);
    if (s.program == Program::server) {
        // The server treats any non-zero DEBUG as debug mode and has its own log switches.
        s.debug_mode = ini_int("_GLOBAL", "DEBUG", 0) != 0;
        s.verbose_mode = ini_int("_GLOBAL", "VERBOSE", 1) != 0;
        s.console_filter = ini_int("_SMTP", "FILTER", 0) != 0;
        return;
    }
    s.user_id = ini_string("_MAIL", "USERID", nullptr, kUserIdReadSize);
    if (s.user_id.empty()) s.user_id = "root";
    s.debug_mode = ini_int("_GLOBAL", "DEBUG", 0) == 1;
    s.verbose_mode = true;
    s.console_filter = false;
}

}  // namespace korvo
