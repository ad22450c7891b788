// korvocfg user add, remove and list (see admin.h). A user is a line of USERS.SYS, a section
// of KORVO.INI named after it (MAILADDR, and FULLNAME and MAILBOX when given) and a
// directory under the users directory that holds its mailboxes. Removing a user keeps that
// directory and its mail: only the registration goes. Further user subcommands (a password)
// are rows of the command table that work on the same section.
#include <algorithm>
#include <cstdio>

#include "admin/admin.h"
#include "admin/change.h"
#include "common/config.h"
#include "common/exit_status.h"
#include "common/host.h"
#include "common/local_names.h"
#include "platform/files.h"
#include "platform/text.h"

namespace korvo::admin {
namespace {

// Size handed to alias_key in user_add, where the alias's value serves only to word the refusal.
constexpr int kListRead = 256;

// Resolves the host name on demand: user_add calls this only when no address was given.
std::string default_address(const std::string& name) {
    settle_host_name();
    return name + "@" + local_host_name;
}

}  // namespace

// Works in three stages: the arguments are checked without touching a file, the register is locked
// and the name checked against users and aliases, and then the edits are gathered in one Change
// and carried out by commit. A return before commit leaves the register as it was.
int user_add(const Words& given) {
    Words args = given;
    auto options = take_options(args, {"fullname", "address", "mailbox"});
    if (!options) return exit_status(kExitUsage);
    if (args.size() != 1) {
        report_failure(kExitUsage,
                       "usage: korvocfg user add NAME [--fullname TEXT] "
                       "[--address ADDRESS] [--mailbox PATH]");
        return exit_status(kExitUsage);
    }
    const std::string& name = args[0];
    if (auto fault = name_fault(name, kUserNameLimit)) {
        report_failure(kExitUsage, "bad user name \"" + name + "\": " + *fault);
        return exit_status(kExitUsage);
    }
    std::string fullname, address, mailbox;
    for (const auto& [key, value] : *options) {
        // take_options let through only the three known keys, so the last arm here and in the
        // assignment below can only mean "mailbox". A new option needs its own arm in both. When
        // an option is repeated, the last value wins.
        const std::size_t limit = key == "fullname"  ? kFullNameLimit
                                  : key == "address" ? kAddressLimit
                                                     : kMailboxLimit;
        if (auto fault = value_fault(value, limit)) {
            report_failure(kExitUsage, "--" + key + " is " + *fault);
            return exit_status(kExitUsage);
        }
        (key == "fullname" ? fullname : key == "address" ? address : mailbox) = value;
    }
    // Empty stands for not given, so "--address=" also leads to the default address.
    if (!address.empty()) {
        if (auto fault = address_fault(address, false)) {
            report_failure(kExitUsage, "bad --address \"" + address + "\": " + *fault);
            return exit_status(kExitUsage);
        }
    }
    if (!mailbox.empty()) {
        if (auto fault = mailbox_fault(mailbox)) {
            report_failure(kExitUsage, "bad --mailbox \"" + mailbox + "\": " + *fault);
            return exit_status(kExitUsage);
        }
    }

    Change change;
    // The lock comes before the register is read. Otherwise another command could change the file
    // between the read and the replace, and its change would be lost.
    if (!change.lock(mail_config.users_sys_path)) return exit_status(kExitTempFail);
    Words users = registered_users();
    if (is_user(users, name)) {
        report_failure(kExitDataError, "user " + name + " is already registered");
        return exit_status(kExitDataError);
    }
    std::string alias;
    // A name may not be both a user and an alias, so an existing alias stops the registration.
    if (alias_key(name, kListRead, alias)) {
        report_failure(kExitDataError, name + " is an alias (for " + alias + ")");
        return exit_status(kExitDataError);
    }
    users.push_back(name);
    // replace gets the complete new list, not just the added line, which is why the users were
    // read first.
    change.replace(mail_config.users_sys_path, users);
    // MAILADDR is written for every user, while FULLNAME and MAILBOX are left out when empty;
    // user_list prints a missing FULLNAME as an empty column.
    change.set_key(name, "MAILADDR", address.empty() ? default_address(name) : address);
    if (!fullname.empty()) change.set_key(name, "FULLNAME", fullname);
    if (!mailbox.empty()) change.set_key(name, "MAILBOX", mailbox);
    change.make_directory(user_directory(name));
    std::string failure;
    if (!change.commit(failure)) {
        report_failure(kExitCantCreate, "user " + name + " not added: " + failure);
        return exit_status(kExitCantCreate);
    }
    return kExitOk;
}

// Follows the same order as user_add: lock, read, check, gather, commit. The list line and the INI
// section go in one Change, so that a failed commit does not leave one without the other.
int user_remove(const Words& args) {
    if (args.size() != 1) {
        report_failure(kExitUsage, "usage: korvocfg user remove NAME");
        return exit_status(kExitUsage);
    }
    const std::string& name = args[0];
    Change change;
    if (!change.lock(mail_config.users_sys_path)) return exit_status(kExitTempFail);
    Words users = registered_users();
    if (!is_user(users, name)) {
        report_failure(kExitDataError, "no user " + name + " is registered");
        return exit_status(kExitDataError);
    }
    // Compares as is_user does, so whatever passed that test is found here. Every matching line
    // goes, including duplicates that differ only in case.
    std::erase_if(users, [&](const std::string& u) { return plat::equal_nocase(u, name); });
    change.replace(mail_config.users_sys_path, users);
    change.drop_section(name);
    std::string failure;
    if (!change.commit(failure)) {
        report_failure(kExitCantCreate, "user " + name + " not removed: " + failure);
        return exit_status(kExitCantCreate);
    }
    return kExitOk;
}

// Only reads, so it takes no lock.
int user_list(const Words& args) {
    if (!args.empty()) {
        report_failure(kExitUsage, "usage: korvocfg user list");
        return exit_status(kExitUsage);
    }
    const auto users = read_lines(mail_config.users_sys_path);
    // read_lines gives nothing both for a missing file and for an unreadable one. A missing
    // register means no users and ends with success and no output; an existing one that cannot be
    // read is a failure. registered_users does not make this distinction, so it is not used here.
    if (!users && plat::file_exists(mail_config.users_sys_path)) {
        report_failure(kExitNoInput, "cannot read " + mail_config.users_sys_path);
        return exit_status(kExitNoInput);
    }
    for (const std::string& user : users.value_or(Words{})) {
        // user_add accepts a value of exactly the limit, so the size asked for is one larger.
        const std::string full =
            ini_string(user, "FULLNAME", "", static_cast<int>(kFullNameLimit + 1));
        const std::string address =
            ini_string(user, "MAILADDR", "", static_cast<int>(kAddressLimit + 1));
        // One line for each user with two tabs, even when a field is empty. value_fault refuses
        // control characters in --fullname and --address, so a tab given there cannot shift the
        // columns.
        std::printf("%s\t%s\t%s\n", user.c_str(), full.c_str(), address.c_str());
    }
    return kExitOk;
}

}  // namespace korvo::admin
