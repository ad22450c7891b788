// korvocfg user passwd NAME (see admin.h): sets the password a registered user logs in with
// to korvod (AUTH). The password is read from standard input, never from the command line
// (which other users can see): from a terminal twice, without echo; otherwise the first line.
// Only its yescrypt hash is stored, as PWHASH in the user's section.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "admin/admin.h"
#include "admin/change.h"
#include "common/config.h"
#include "common/exit_status.h"
#include "common/password.h"

namespace korvo::admin {
namespace {

// One line of standard input; without echo when it is a terminal (the prompt on stderr).
std::optional<std::string> read_password(const char* prompt, bool terminal) {
    termios saved{};
    if (terminal) {
        std::fputs(prompt, stderr);
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    if (!got) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

int user_passwd(const Words& args) {
    if (args.size() != 1) {
        report_failure(kExitUsage, "usage: korvocfg user passwd NAME (the password on stdin)");
        return exit_status(kExitUsage);
    }
    const std::string& name = args[0];
    const bool terminal = isatty(STDIN_FILENO) != 0;
    const std::optional<std::string> password = read_password("Password: ", terminal);
    if (!password || password->empty()) {
        report_failure(kExitUsage, "no password given");
        return exit_status(kExitUsage);
    }
    if (password->size() > kPasswordLimit) {
        report_failure(kExitUsage, "password longer than " + std::to_string(kPasswordLimit));
        return exit_status(kExitUsage);
    }
    if (terminal && read_password("Again: ", true) != password) {
        report_failure(kExitUsage, "the passwords differ");
        return exit_status(kExitUsage);
    }
    Change change;
    if (!change.lock(mail_config.users_sys_path)) return exit_status(kExitTempFail);
    if (!is_user(registered_users(), name)) {
        report_failure(kExitDataError, "no user " + name + " is registered");
        return exit_status(kExitDataError);
    }
    const std::string hash = hash_password(*password);
    if (hash.empty()) {
        report_failure(kExitSoftware, "the password could not be hashed");
        return exit_status(kExitSoftware);
    }
    change.set_key(name, kPasswordHashKey, hash);
    std::string failure;
    if (!change.commit(failure)) {
        report_failure(kExitCantCreate, "password of " + name + " not set: " + failure);
        return exit_status(kExitCantCreate);
    }
    return kExitOk;
}

}  // namespace korvo::admin
