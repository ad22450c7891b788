// korvocfg, the administration command: registers users, aliases and lists in the files the
// three programs read. See admin/admin.h and korvocfg(8).
#include <cstring>
#include <string>

#include "admin/admin.h"
#include "common/config.h"
#include "common/exit_status.h"
#include "common/usage.h"
#include "platform/files.h"

namespace {

using korvo::admin::Words;

constexpr const char* kUsage =
    "Usage: korvocfg user add NAME [--fullname TEXT] [--address ADDRESS] [--mailbox PATH]\n"
    "       korvocfg user remove NAME\n"
    "       korvocfg user list\n"
    "       korvocfg user passwd NAME          (the password on standard input)\n"
    "       korvocfg alias set NAME VALUE\n"
    "       korvocfg alias remove NAME\n"
    "       korvocfg list add NAME FILE MEMBER...\n"
    "       korvocfg dkim keygen [--ed25519] SELECTOR\n"
    "       korvocfg check\n"
    "       korvocfg --help | --version\n"
    "\n"
    "Writes USERS.SYS, ALIASES.SYS, list files and the [_aliases] and user sections of\n"
    "KORVO.INI. \"user add\" also creates the user's directory; its MAILADDR defaults to\n"
    "NAME@ this host's name. \"user remove\" keeps the user's directory and mail. A list FILE\n"
    "without a directory goes beside USERS.SYS; members are added to an existing list.\n"
    "\"user passwd\" stores only a hash of the password, for AUTH to korvod.\n"
    "\"dkim keygen\" makes the key that signs outgoing mail (CFG\\SELECTOR.dkim, mode 0600),\n"
    "names it in [_SMTP] and prints the DNS TXT record to publish.\n"
    "\"check\" prints every inconsistency it finds. A change is made whole or not at all.\n"
    "Exit status: 0 done (check: nothing found); 64 bad arguments; 65 check found\n"
    "something, or the name is taken or unknown; 66 a file cannot be read; 73 a file\n"
    "cannot be written (nothing was changed); 75 a register is locked.\n";

struct CommandRow {
    const char* noun;
    const char* verb;  // "" for a command of one word
    int (*run)(const Words& args);
};

// clang-format off
constexpr CommandRow kCommands[] = {
    {"user",  "add",    korvo::admin::user_add},
    {"user",  "remove", korvo::admin::user_remove},
    {"user",  "list",   korvo::admin::user_list},
    {"user",  "passwd", korvo::admin::user_passwd},
    {"alias", "set",    korvo::admin::alias_set},
    {"alias", "remove", korvo::admin::alias_remove},
    {"list",  "add",    korvo::admin::list_add},
    {"dkim",  "keygen", korvo::admin::dkim_keygen},
    {"check", "",       korvo::admin::check},
};
// clang-format on

}  // namespace

int main(int argc, char** argv) {
    if (int answered = korvo::answer_help_or_version(argc, argv, "korvocfg", kUsage); answered >= 0)
        return answered;
    korvo::set_program_name("korvocfg");
    korvo::set_command_mode_failures(true);
    Words words(argv + 1, argv + argc);
    for (const CommandRow& row : kCommands) {
        const bool two_words = row.verb[0] != '\0';
        if (words.empty() || words[0] != row.noun) continue;
        if (two_words && (words.size() < 2 || words[1] != row.verb)) continue;
        korvo::derive_config("CFG");
        // The tree's own directories, as every program creates them at start.
        for (const std::string* dir : {&korvo::mail_config.mail_dir, &korvo::mail_config.users_dir,
                                       &korvo::mail_config.cfg_dir})
            plat::make_dir(*dir);
        return row.run(Words(words.begin() + (two_words ? 2 : 1), words.end()));
    }
    korvo::report_failure(korvo::kExitUsage, words.empty() ? "no command (see korvocfg --help)"
                                                           : "unknown command \"" + words[0] +
                                                                 "\" (see korvocfg --help)");
    return korvo::exit_status(korvo::kExitUsage);
}
