// korvocfg, the administration command: registers users, aliases and lists in the files the
// three programs read. See admin/admin.h and korvocfg(8).
#include <string>
#include <string_view>
#include <vector>

#include "admin/admin.h"
#include "common/config.h"
#include "common/exit_status.h"
#include "common/usage.h"

namespace {

using korvo::admin::Words;

// This is only the help text: a command added to kCommands does not appear here by itself. The
// hints in unknown_command are built from the table and follow it without an edit.
constexpr const char* kUsage =
    "Usage: korvocfg user add NAME [--fullname TEXT] [--address ADDRESS] [--mailbox PATH]\n"
    "       korvocfg user remove NAME\n"
    "       korvocfg user list\n"
    "       korvocfg user passwd NAME          (the password on standard input)\n"
    "       korvocfg alias set NAME VALUE\n"
    "       korvocfg alias remove NAME\n"
    "       korvocfg list add NAME FILE MEMBER...\n"
    "       korvocfg list remove NAME\n"
    "       korvocfg list members add NAME MEMBER...\n"
    "       korvocfg list members remove NAME MEMBER...\n"
    "       korvocfg dkim keygen [--ed25519] SELECTOR\n"
    "       korvocfg check\n"
    "       korvocfg queue [--json]\n"
    "       korvocfg --help | --version\n"
    "\n"
    "Writes USERS.SYS, ALIASES.SYS, list files and the [_aliases] and user sections of\n"
    "KORVO.INI. \"user add\" also creates the user's directory; its MAILADDR defaults to\n"
    "NAME@ this host's name. \"user remove\" keeps the user's directory and mail. A list FILE\n"
    "without a directory goes beside USERS.SYS; members are added to an existing list.\n"
    "\"list remove\" keeps the list's file. Addresses, mailboxes and members are checked\n"
    "before anything is written. Run as root on a tree another user owns, it works as\n"
    "that user.\n"
    "\"user passwd\" stores only a hash of the password, for AUTH to korvod.\n"
    "\"dkim keygen\" makes the key that signs outgoing mail (CFG\\SELECTOR.dkim, mode 0600),\n"
    "names it in [_SMTP] and prints the DNS TXT record to publish.\n"
    "\"queue\" lists the queue: each entry's size, age and sender, and each recipient with\n"
    "its run count and the last reason it waits. \"check\" prints every inconsistency it\n"
    "finds. A change is made whole or not at all.\n"
    "Exit status: 0 done (check: nothing found); 64 bad arguments; 65 check found\n"
    "something, or the name is taken or unknown; 66 a file cannot be read; 73 a file\n"
    "cannot be written (nothing was changed); 75 a register is locked; 78 no\n"
    "configuration (nothing is made).\n";

// One command of kCommands. main runs the first row whose words all match, so no row may be the
// beginning of a later one: a row "list members" placed above "list members add" would take its
// calls. The views point at string literals, which last for the whole run.
struct CommandRow {
    std::vector<std::string_view> words;  // the command's words, "user" "add"
    int (*run)(const Words& args);
};

// clang-format off
const CommandRow kCommands[] = {
    {{"user", "add"},               korvo::admin::user_add},
    {{"user", "remove"},            korvo::admin::user_remove},
    {{"user", "list"},              korvo::admin::user_list},
    {{"user", "passwd"},            korvo::admin::user_passwd},
    {{"alias", "set"},              korvo::admin::alias_set},
    {{"alias", "remove"},           korvo::admin::alias_remove},
    {{"list", "add"},               korvo::admin::list_add},
    {{"list", "remove"},            korvo::admin::list_remove},
    {{"list", "members", "add"},    korvo::admin::list_members_add},
    {{"list", "members", "remove"}, korvo::admin::list_members_remove},
    {{"dkim", "keygen"},            korvo::admin::dkim_keygen},
    {{"check"},                     korvo::admin::check},
    {{"queue"},                     korvo::admin::queue},
};
// clang-format on

bool starts_with(const Words& words, const CommandRow& row, std::size_t n) {
    // Both lengths are tested before the loop indexes either list. With n of 0 every row matches.
    if (words.size() < n || row.words.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (words[i] != row.words[i]) return false;
    return true;
}

// The failure for words that name no command: the longest known beginning is kept, and the
// words that may follow it are listed ("user frob": add, remove, list, passwd).
int unknown_command(const Words& words) {
    // Each row is tried from its full length down to known + 1, so known can only grow. For "list
    // members frob" the row "list add" gives 1, then "list members add" fails at 3 words and gives
    // 2.
    std::size_t known = 0;
    for (const CommandRow& row : kCommands)
        for (std::size_t n = row.words.size(); n > known; --n)
            if (starts_with(words, row, n)) known = n;
    // This has to come before the next test, which reads words[0]; known is 0 in both cases.
    if (words.empty()) {
        korvo::report_failure(korvo::kExitUsage, "no command (see korvocfg --help)");
        return korvo::exit_status(korvo::kExitUsage);
    }
    if (known == 0) {
        korvo::report_failure(korvo::kExitUsage,
                              "unknown command \"" + words[0] + "\" (see korvocfg --help)");
        return korvo::exit_status(korvo::kExitUsage);
    }
    std::string prefix, next;
    for (std::size_t i = 0; i < known; ++i)
        prefix += (i ? " " : "") + words[i];
    // Collects the word that follows the prefix in each longer row that shares it. For "list"
    // alone, next becomes " add, remove, members,".
    for (const CommandRow& row : kCommands) {
        if (!starts_with(words, row, known) || row.words.size() <= known) continue;
        const std::string word(row.words[known]);
        // Two rows begin with "list members", so a word can come up twice. The blank and comma
        // around it make the search match whole words only.
        if (next.find(" " + word + ",") != std::string::npos) continue;
        next += " " + word + ",";
    }
    // Drops the last comma. next is not empty here because main has already tried every full row,
    // so the row that set known has at least one word more. Another caller would have to keep to
    // that, as pop_back on an empty string is undefined.
    next.pop_back();
    const std::string given = words.size() > known ? "\"" + words[known] + "\" is no command of"
                                                   : "a command is missing after";
    korvo::report_failure(korvo::kExitUsage,
                          given + " \"" + prefix + "\"; known:" + next + " (see korvocfg --help)");
    return korvo::exit_status(korvo::kExitUsage);
}

}  // namespace

int main(int argc, char** argv) {
    // A negative result means that neither was asked for. Help is answered before the
    // configuration is looked at, so it works without one.
    if (int answered = korvo::answer_help_or_version(argc, argv, "korvocfg", kUsage); answered >= 0)
        return answered;
    korvo::set_program_name("korvocfg");
    korvo::set_command_mode_failures(true);
    Words words(argv + 1, argv + argc);
    for (const CommandRow& row : kCommands) {
        if (!starts_with(words, row, row.words.size())) continue;
        // Tested only after a command is recognised, so a mistyped one gets the usage failure even
        // where no configuration exists. The steps below depend on their order: settle_tree reads
        // paths from mail_config, so derive_config precedes it, and it may give up root, so it
        // precedes the command's own writes.
        if (!korvo::admin::configuration_exists()) return korvo::exit_status(korvo::kExitConfig);
        korvo::derive_config("CFG");
        if (int refused = korvo::admin::settle_tree(); refused != 0) return refused;
        // The command's own words are cut off: "list members add staff anna" calls
        // list_members_add with "staff" and "anna".
        return row.run(Words(words.begin() + static_cast<long>(row.words.size()), words.end()));
    }
    return unknown_command(words);
}
