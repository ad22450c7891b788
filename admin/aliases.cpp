// korvocfg alias set, alias remove, list add, list remove and list members add|remove (see
// admin.h). An alias is a key of [_aliases] in KORVO.INI plus its line in ALIASES.SYS, which
// the address book lists; a list is an alias whose value is the path of a list file, one
// member address per line. Members are checked before anything is locked; removing a list
// keeps its file (with the addresses in it).
#include <algorithm>

#include "admin/admin.h"
#include "admin/change.h"
#include "common/config.h"
#include "common/exit_status.h"
#include "common/local_names.h"
#include "platform/files.h"
#include "platform/text.h"

namespace korvo::admin {
namespace {

// Sets and removes aliases and adds members to lists, each as one Change that covers KORVO.INI and
// ALIASES.SYS together. A command checks its arguments, takes its locks, reads the text files it
// will rewrite, queues their new contents and hands the Change to commit(), where the writing
// happens. The text files must be read after locking, because each is rewritten whole from what
// was read. A return before commit() leaves the registers alone, and the destructor of Change
// gives the locks back.
constexpr int kAliasRead = 256;

// Reports the fault itself, so a caller only has to return when this is true. The user test
// ignores case: with JO registered, the alias jo is refused.
bool bad_alias_name(const std::string& name) {
    if (auto fault = name_fault(name, kAliasNameLimit)) {
        report_failure(kExitUsage, "bad alias name \"" + name + "\": " + *fault);
        return true;
    }
    if (is_user(registered_users(), name)) {
        report_failure(kExitDataError, name + " is a registered user");
        return true;
    }
    return false;
}

// ALIASES.SYS with the name listed once (added at the end when missing).
Words aliases_sys_with(const std::string& name) {
    // Call this with the ALIASES.SYS lock held, since the result replaces the whole file. A file
    // that cannot be opened counts as empty here, but Change::write_temps still stops when the
    // file exists and its bytes cannot be read.
    Words lines = read_lines(mail_config.aliases_sys_path).value_or(Words{});
    // Only the name part is compared, without case, and a listed line keeps its text: with "Sales
    // team" in the file, setting sales adds no line.
    const bool listed = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return plat::equal_nocase(alias_line_name(l), name);
    });
    if (!listed) lines.push_back(name);
    return lines;
}

int commit(Change& change, const std::string& what) {
    std::string failure;
    if (change.commit(failure)) return kExitOk;
    report_failure(kExitCantCreate, what + ": " + failure);
    return exit_status(kExitCantCreate);
}

// The members named on the command line from index `first`, each a mail address or a local
// name; nullopt (and a failure) at the first that is neither, before anything is locked.
std::optional<Words> checked_members(const Words& args, std::size_t first) {
    Words members;
    for (std::size_t i = first; i < args.size(); ++i) {
        const std::string& m = args[i];
        std::optional<std::string> fault = m.size() < 2 ? "too short" : address_fault(m, true);
        if (fault) {
            report_failure(kExitUsage, "bad member \"" + m + "\": " + *fault);
            return std::nullopt;
        }
        members.push_back(m);
    }
    return members;
}

// The list file an alias names; nullopt (and a failure) when the name is no list.
std::optional<std::string> list_path_of(const std::string& name) {
    std::string value;
    if (!alias_key(name, kAliasRead, value)) {
        report_failure(kExitDataError, "no list " + name);
        return std::nullopt;
    }
    if (!names_list_file(value)) {
        report_failure(kExitDataError, name + " is an alias for " + value + ", not a list");
        return std::nullopt;
    }
    return value;
}

// Writes the list file with members added (once each) and removed, names it as the alias
// and lists the alias in ALIASES.SYS, all in one change. A member to remove that the list
// does not hold changes nothing.
int edit_list(const std::string& name, const std::string& path, const Words& add,
              const Words& remove, const std::string& what) {
    Change change;
    if (!change.lock(path) || !change.lock(mail_config.aliases_sys_path))
        return exit_status(kExitTempFail);
    Words members;
    if (plat::file_exists(path)) {
        auto old = read_lines(path);
        if (!old) {
            report_failure(kExitNoInput, "cannot read " + path);
            return exit_status(kExitNoInput);
        }
        members = *old;
    }
    auto holds = [&](const std::string& m) {
        return std::find_if(members.begin(), members.end(),
                            [&](const std::string& old) { return plat::equal_nocase(old, m); });
    };
    for (const std::string& m : add)
        if (holds(m) == members.end()) members.push_back(m);
    for (const std::string& m : remove) {
        auto at = holds(m);
        if (at == members.end()) {
            report_failure(kExitDataError, m + " is no member of list " + name);
            return exit_status(kExitDataError);
        }
        members.erase(at);
    }
    change.replace(path, members);
    change.replace(mail_config.aliases_sys_path, aliases_sys_with(name));
    change.set_key("_aliases", name, path);
    return commit(change, what);
}

}  // namespace

int alias_set(const Words& args) {
    if (args.size() != 2) {
        report_failure(kExitUsage, "usage: korvocfg alias set NAME VALUE");
        return exit_status(kExitUsage);
    }
    const std::string& name = args[0];
    const std::string& value = args[1];
    if (bad_alias_name(name)) return exit_status(kExitUsage);
    if (value.empty()) {
        report_failure(kExitUsage, "the value of alias " + name + " is empty");
        return exit_status(kExitUsage);
    }
    if (auto fault = value_fault(value, kAliasValueLimit)) {
        report_failure(kExitUsage, "the value of alias " + name + " is " + *fault);
        return exit_status(kExitUsage);
    }
    // A list alias whose file is not there would take mail for nobody.
    if (names_list_file(value)) {
        const ListFault fault = read_list(value).fault;
        if (fault == ListFault::missing || fault == ListFault::not_a_list) {
            report_failure(kExitNoInput, "alias " + name + ": the list file " + value + " " +
                                             list_fault_text(fault));
            return exit_status(kExitNoInput);
        }
    }
    Change change;
    if (!change.lock(mail_config.aliases_sys_path)) return exit_status(kExitTempFail);
    change.replace(mail_config.aliases_sys_path, aliases_sys_with(name));
    change.set_key("_aliases", name, value);
    return commit(change, "alias " + name + " not set");
}

int alias_remove(const Words& args) {
    if (args.size() != 1) {
        report_failure(kExitUsage, "usage: korvocfg alias remove NAME");
        return exit_status(kExitUsage);
    }
    const std::string& name = args[0];
    Change change;
    if (!change.lock(mail_config.aliases_sys_path)) return exit_status(kExitTempFail);
    Words lines = read_lines(mail_config.aliases_sys_path).value_or(Words{});
    const std::size_t before = lines.size();
    std::erase_if(
        lines, [&](const std::string& l) { return plat::equal_nocase(alias_line_name(l), name); });
    std::string value;
    const bool keyed = alias_key(name, kAliasRead, value);
    if (!keyed && lines.size() == before) {
        report_failure(kExitDataError, "no alias " + name);
        return exit_status(kExitDataError);
    }
    change.replace(mail_config.aliases_sys_path, lines);
    change.set_key("_aliases", name, std::nullopt);
    return commit(change, "alias " + name + " not removed");
}

int list_add(const Words& args) {
    if (args.size() < 3) {
        report_failure(kExitUsage, "usage: korvocfg list add NAME FILE MEMBER...");
        return exit_status(kExitUsage);
    }
    const std::string& name = args[0];
    if (bad_alias_name(name)) return exit_status(kExitUsage);
    // A bare file name goes beside USERS.SYS; the value must name a path to be a list.
    const std::string path =
        names_list_file(args[1]) ? args[1] : mail_config.cfg_dir + "\\" + args[1];
    if (auto fault = value_fault(path, kAliasValueLimit)) {
        report_failure(kExitUsage, "the list file's path is " + *fault);
        return exit_status(kExitUsage);
    }
    const auto members = checked_members(args, 2);
    if (!members) return exit_status(kExitUsage);
    std::string value;
    if (alias_key(name, kAliasRead, value) && !plat::equal_nocase(value, path)) {
        report_failure(kExitDataError, "alias " + name + " already stands for " + value);
        return exit_status(kExitDataError);
    }
    return edit_list(name, path, *members, {}, "list " + name + " not added");
}

int list_remove(const Words& args) {
    if (args.size() != 1) {
        report_failure(kExitUsage, "usage: korvocfg list remove NAME");
        return exit_status(kExitUsage);
    }
    const std::string& name = args[0];
    if (!list_path_of(name)) return exit_status(kExitDataError);
    Change change;
    if (!change.lock(mail_config.aliases_sys_path)) return exit_status(kExitTempFail);
    Words lines = read_lines(mail_config.aliases_sys_path).value_or(Words{});
    std::erase_if(
        lines, [&](const std::string& l) { return plat::equal_nocase(alias_line_name(l), name); });
    change.replace(mail_config.aliases_sys_path, lines);
    change.set_key("_aliases", name, std::nullopt);
    return commit(change, "list " + name + " not removed");
}

int list_members_add(const Words& args) {
    if (args.size() < 2) {
        report_failure(kExitUsage, "usage: korvocfg list members add NAME MEMBER...");
        return exit_status(kExitUsage);
    }
    const auto members = checked_members(args, 1);
    if (!members) return exit_status(kExitUsage);
    const auto path = list_path_of(args[0]);
    if (!path) return exit_status(kExitDataError);
    return edit_list(args[0], *path, *members, {}, "members not added to " + args[0]);
}

int list_members_remove(const Words& args) {
    if (args.size() < 2) {
        report_failure(kExitUsage, "usage: korvocfg list members remove NAME MEMBER...");
        return exit_status(kExitUsage);
    }
    const auto path = list_path_of(args[0]);
    if (!path) return exit_status(kExitDataError);
    return edit_list(args[0], *path, {}, Words(args.begin() + 1, args.end()),
                     "members not removed from " + args[0]);
}

}  // namespace korvo::admin
