// korvocfg check: every inconsistency of the registers it can find, one line each on
// standard output; exit status 65 when there is any. It looks for files that cannot be read,
// users without a directory (or without their MAILBOX's directory), users registered twice,
// user sections of KORVO.INI for names that are not registered, aliases that reach nobody
// (a local name that is neither a user nor an alias, a list file that is missing, empty or
// cannot be read, a command value),
// aliases that lead back to themselves, and aliases missing from ALIASES.SYS or listed there
// without a value; and, in KORVO.INI, unknown keys of the system sections, values that do not
// parse and a HOSTNAME that does not name this host. Reads only; takes no lock.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "admin/admin.h"
#include "admin/change.h"
#include "common/config.h"
#include "common/config_keys.h"
#include "common/exit_status.h"
#include "common/host.h"
#include "common/local_names.h"
#include "common/net.h"
#include "delivery/dkim.h"
#include "platform/files.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace korvo::admin {
namespace {

// Compares the registers with each other and collects each mismatch as a line of text, going on
// after a finding so that one run shows as much as possible. check() settles the host name, then
// has Checker load the users, then the aliases, and prints the findings at the end. The order
// matters: addresses are judged against the host name, and alias targets against the users and
// aliases already loaded. Names are compared without case throughout, through lower-case map keys
// or equal_nocase, while messages show the spelling found in the files.
constexpr int kValueRead = 256;

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trim(const std::string& text) {
    const std::size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    return text.substr(b, text.find_last_not_of(" \t") - b + 1);
}

bool directory_exists(const std::string& dos_path) {
    struct stat st {};
    return ::stat(plat::host_path(dos_path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Cuts at the last separator of either kind: "C:\MAIL\JO\INBOX" gives "C:\MAIL\JO", and a bare
// file name gives ".".
std::string directory_of(const std::string& path) {
    const std::size_t sep = path.find_last_of("\\/");
    return sep == std::string::npos ? "." : path.substr(0, sep);
}

// The local name an address stands for, or "" for an address of another host.
std::string local_part(std::string address) {
    // An address in angle brackets wins over the text around it. "Ann <ann@localhost>" becomes
    // "ann@localhost" here, and "ann" once the host is cut below.
    if (const std::size_t lt = address.find('<'); lt != std::string::npos) {
        address = address.substr(lt + 1);
        address = address.substr(0, address.find('>'));
    }
    address = trim(address);
    if (const std::size_t at = address.find('@'); at != std::string::npos) {
        const std::string host = address.substr(at + 1);
        // Both localhost and this host's settled name count as local. Other hosts give "", which
        // targets() skips, so remote addresses are not judged.
        if (!plat::equal_nocase(host, "localhost") && !plat::equal_nocase(host, local_host_name))
            return "";
        address.resize(at);
    }
    return address;
}

struct Checker {
    Words users;
    std::map<std::string, std::string> aliases;  // lower-case name -> value
    std::map<std::string, std::string> spelled;  // lower-case name -> name as written
    Words findings;

    // Each finding once: the loop search reads the alias values a second time.
    void add(std::string text) {
        if (std::find(findings.begin(), findings.end(), text) == findings.end())
            findings.push_back(std::move(text));
    }

    // The local names an alias value reaches directly; faults of its list file are noted.
    Words targets(const std::string& alias, const std::string& value) {
        Words names;
        Words elements;
        if (value.starts_with('|')) {
            add("alias " + alias + ": the value " + value + " is a command, which is never run");
            return names;
        }
        if (names_list_file(value)) {
            const ListRead list = read_list(value);
            if (list.fault != ListFault::none) {
                add("alias " + alias + ": the list file " + value + " " +
                    list_fault_text(list.fault));
                return names;
            }
            for (std::string line : list.lines) {
                if (line.size() <= 2) continue;
                while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                    line.pop_back();
                elements.push_back(line);
            }
        } else {
            std::size_t start = 0;
            for (;;) {
                const std::size_t comma = value.find(',', start);
                elements.push_back(value.substr(start, comma - start));
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        }
        for (const std::string& e : elements) {
            std::string name = local_part(e);
            if (name.empty()) continue;
            names.push_back(name);
        }
        return names;
    }

    // Whether a local name is somebody: a user (also "user-mailbox" / "user=mailbox") or an
    // alias.
    bool somebody(const std::string& name) {
        if (aliases.count(lower(name)) || is_user(users, name)) return true;
        if (plat::equal_nocase(name, kPostmasterName))
            return !postmaster_fallback(kValueRead).empty();
        const std::size_t cut = name.find_first_of("-=");
        return cut != std::string::npos && cut > 0 && is_user(users, name.substr(0, cut));
    }

    // Unknown keys and values that do not parse, for every program; a HOSTNAME that will
    // not be this host's name.
    void check_settings() {
        for (const ConfigFinding& f : check_config_keys(kReadByAll))
            add(f.text);
        if (net_startup() != 0) return;
        if (std::string fault = host_name_fault(); !fault.empty()) add(std::move(fault));
        net_cleanup();
    }

    void check_users() {
        auto lines = read_lines(mail_config.users_sys_path);
        if (!lines) {
            add("USERS.SYS cannot be read: " + mail_config.users_sys_path);
            // Without the register every user section would look unregistered, so the section test
            // is skipped too.
            return;
        }
        users = *lines;
        std::set<std::string> seen;
        for (const std::string& user : users) {
            // insert() reports false in second when the lower-case name is already there, so Jo
            // after JO is a duplicate.
            if (!seen.insert(lower(user)).second) add("user " + user + " is registered twice");
            if (auto fault = name_fault(user, kUserNameLimit)) add("user " + user + ": " + *fault);
            const std::string mailbox = ini_string(user, "MAILBOX", "", kValueRead);
            // A MAILBOX setting replaces the default place, so only its directory is tested and
            // the user's own one may be missing.
            if (!mailbox.empty()) {
                if (!directory_exists(directory_of(mailbox)))
                    add("user " + user + ": the directory of its MAILBOX " + mailbox +
                        " does not exist");
            } else if (!directory_exists(user_directory(user))) {
                add("user " + user + " has no directory " + user_directory(user));
            }
        }
        for (const std::string& section :
             plat::get_private_profile_sections(mail_config.ini_path)) {
            // Sections starting with "_", such as [_aliases], are not user sections. No user name
            // can clash with them, since name_fault() refuses a leading "_".
            if (section.empty() || section[0] == '_' || is_user(users, section)) continue;
            add("section [" + section + "] of KORVO.INI is no registered user");
        }
    }

    void check_aliases() {
        for (const std::string& key :
             plat::get_private_profile_keys("_aliases", mail_config.ini_path)) {
            std::string value = ini_string("_aliases", key, "", kValueRead);
            if (value.empty()) continue;
            aliases[lower(key)] = value;
            spelled[lower(key)] = key;
        }
        auto listed = read_lines(mail_config.aliases_sys_path);
        if (!listed) {
            if (plat::file_exists(mail_config.aliases_sys_path) || !aliases.empty())
                add("ALIASES.SYS cannot be read: " + mail_config.aliases_sys_path);
            listed = Words{};
        }
        std::set<std::string> in_file;
        for (const std::string& line : *listed) {
            const std::string name = alias_line_name(line);
            if (name.empty()) continue;
            in_file.insert(lower(name));
            if (!aliases.count(lower(name)))
                add("ALIASES.SYS lists " + name + ", which is no alias in [_aliases]");
        }
        for (const auto& [key, value] : aliases) {
            const std::string& name = spelled[key];
            if (!in_file.count(key)) add("alias " + name + " is missing from ALIASES.SYS");
            for (const std::string& target : targets(name, value))
                if (!somebody(target)) add("alias " + name + " reaches nobody: " + target);
        }
        find_loops();
        check_postmaster();
    }

    // Mail for postmaster is always taken: it must reach somebody through its alias (judged
    // with the others), a user of that name, or its stand-in (ADMIN, the first user).
    void check_postmaster() {
        if (aliases.count(std::string(kPostmasterName)) || is_user(users, "postmaster")) return;
        const std::string stand_in = postmaster_fallback(kValueRead);
        if (stand_in.empty()) {
            add("postmaster reaches nobody: set the alias postmaster or [_GLOBAL] ADMIN, or "
                "register a user");
            return;
        }
        for (const std::string& target : targets("postmaster", stand_in))
            if (!somebody(target)) add("postmaster reaches nobody: " + target);
    }

    // Walks the aliases depth first. path holds the chain from the start to the current alias, and
    // done holds those fully explored, which are not walked again.
    void find_loops() {
        std::map<std::string, Words> edges;
        // Only targets that are aliases themselves become edges, since a user or remote address
        // ends the chain.
        for (const auto& [key, value] : aliases)
            for (const std::string& t : targets(spelled[key], value))
                if (aliases.count(lower(t))) edges[key].push_back(lower(t));
        std::set<std::string> done, reported;
        Words path;
        std::function<void(const std::string&)> visit = [&](const std::string& node) {
            // Tested before node is pushed, or a loop would recurse without end. With a to b, b to
            // c and c to b, the path is a, b, c when b returns; the loop starts at b and reads "b
            // -> c -> b", without a.
            if (auto at = std::find(path.begin(), path.end(), node); at != path.end()) {
                std::string loop;
                for (auto it = at; it != path.end(); ++it)
                    loop += spelled[*it] + " -> ";
                loop += spelled[node];
                // The smallest name identifies a loop, so it is not printed again when an alias
                // names the same target twice.
                if (reported.insert(*std::min_element(at, path.end())).second)
                    add("alias loop: " + loop);
                return;
            }
            if (done.count(node)) return;
            path.push_back(node);
            // edges[node] adds an empty entry for an alias without edges. That is harmless during
            // the walk because std::map keeps references to its other elements valid on insertion.
            for (const std::string& next : edges[node])
                visit(next);
            path.pop_back();
            done.insert(node);
        };
        for (const auto& [key, value] : aliases)
            visit(key);
    }
};

}  // namespace

int check(const Words& args) {
    if (!args.empty()) {
        report_failure(kExitUsage, "usage: korvocfg check");
        return exit_status(kExitUsage);
    }
    settle_host_name();
    Checker c;
    if (!plat::file_exists(plat::profile_host_path(mail_config.ini_path)))
        c.add("KORVO.INI cannot be read: " + plat::profile_host_path(mail_config.ini_path));
    c.check_settings();
    c.check_users();
    c.check_aliases();
    std::string dkim_error;
    if (!dkim_signer_from_settings(dkim_domain_setting(), dkim_error) && !dkim_error.empty())
        c.add(dkim_error);
    for (const std::string& f : c.findings)
        std::printf("%s\n", f.c_str());
    return c.findings.empty() ? kExitOk : kExitDataError;
}

}  // namespace korvo::admin
