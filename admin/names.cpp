// The rules for names and values the registers hold, and small readers shared by the
// commands (see admin.h). A user or alias name is letters, digits, "_" and "." (not first):
// "-" and "=" would be read as a mailbox suffix, "@", "%", "!" and "," as address syntax, "["
// "]" "=" ";" break the INI file, and blanks end an ALIASES.SYS name.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "admin/admin.h"
#include "admin/change.h"
#include "common/config.h"
#include "common/exit_status.h"
#include "common/host.h"
#include "common/net.h"
#include "platform/files.h"
#include "platform/text.h"

namespace korvo::admin {

// Returns the text of the first fault found, or nothing for a good name. The limit is inclusive
// and counts bytes. The empty test comes first because name[0] is read further down.
std::optional<std::string> name_fault(const std::string& name, std::size_t limit) {
    if (name.empty()) return "the name is empty";
    if (name.size() > limit) return "the name is longer than " + std::to_string(limit);
    if (name[0] == '.' || name[0] == '_') return "a name may not start with \".\" or \"_\"";
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        // The cast is needed because isalnum is undefined for a negative char, which a byte from
        // 0x80 up is where char is signed.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
    });
    if (!plain) return "a name holds only letters, digits, \"_\" and \".\"";
    return std::nullopt;
}

// Checks one address by its form alone; nothing is looked up. With bare_allowed a word without
// "@", such as "anna", passes too, but an empty string does not. The length is held to
// kMemberLimit whoever calls, so user_add applies its own kAddressLimit beforehand.
std::optional<std::string> address_fault(const std::string& address, bool bare_allowed) {
    if (auto fault = value_fault(address, kMemberLimit)) return *fault;
    constexpr std::string_view kSpecials = " \t<>()[],;:\"\\";
    if (address.find_first_of(kSpecials) != std::string::npos)
        return "an address holds no blank and none of <>()[],;:\"\\";
    const std::size_t at = address.find('@');
    if (at == std::string::npos) {
        if (bare_allowed && !address.empty()) return std::nullopt;
        return "an address is local-part@domain";
    }
    if (address.find('@', at + 1) != std::string::npos) return "an address holds one \"@\"";
    const std::string local = address.substr(0, at), domain = address.substr(at + 1);
    if (local.empty()) return "the part before \"@\" is empty";
    const bool domain_chars = std::all_of(domain.begin(), domain.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ||
               static_cast<unsigned char>(c) >= 0x80;  // an international name as written
    });
    // The empty test must stay ahead of front() and back(), which are undefined on an empty
    // string. No dot is required, so "anna@localhost" passes, while "anna@a..b" and "anna@.org" do
    // not.
    if (domain.empty() || !domain_chars || domain.front() == '.' || domain.back() == '.' ||
        domain.front() == '-' || domain.find("..") != std::string::npos)
        return "\"" + domain + "\" is no domain name";
    return std::nullopt;
}

// The mailbox file itself need not exist yet; only its directory must. A path that is already a
// directory is refused.
std::optional<std::string> mailbox_fault(const std::string& dos_path) {
    const std::string host = plat::host_path(dos_path);
    struct stat st {};
    if (::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return host + " is a directory";
    const std::size_t sep = host.find_last_of('/');
    // The parent directory by case: "/var/mail/anna" gives "/var/mail", "/anna" gives "/", and
    // "anna" without a slash gives ".".
    const std::string dir = sep == std::string::npos ? "." : sep == 0 ? "/" : host.substr(0, sep);
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "the directory " + dir + " does not exist";
    return std::nullopt;
}

// Checks length in bytes and control characters only, so an empty value passes. The texts have no
// subject, because user_add puts the option's name in front of them.
std::optional<std::string> value_fault(const std::string& value, std::size_t limit) {
    if (value.size() > limit) return "longer than " + std::to_string(limit) + " characters";
    for (char c : value)
        if (static_cast<unsigned char>(c) < ' ' || c == 127) return "holds a control character";
    return std::nullopt;
}

// Fills local_host_name, which default_address and dkim_domain_setting read straight afterwards.
// net_cleanup is called only after a net_startup that succeeded; otherwise the name is resolved
// with the flag set.
void settle_host_name() {
    if (net_startup() == 0) {
        resolve_local_host();
        net_cleanup();
    } else {
        resolve_local_host(true);
    }
}

// A register that gives no lines counts as empty. Commands that go on to change something call
// this after Change::lock, so the list cannot go stale before it is used.
Words registered_users() {
    return read_lines(mail_config.users_sys_path).value_or(Words{});
}

// Case is ignored, so with "Anna" registered the name "anna" is taken as well.
bool is_user(const Words& users, const std::string& name) {
    return std::any_of(users.begin(), users.end(),
                       [&](const std::string& u) { return plat::equal_nocase(u, name); });
}

// "staff anna" gives "staff". A line without a blank is returned whole, since find then yields
// npos.
std::string alias_line_name(const std::string& line) {
    return line.substr(0, line.find(' '));
}

std::string user_directory(const std::string& name) {
    return mail_config.users_dir + "\\" + name;
}

// Moves the options out of args and leaves the other words in their order. Both "--key value" and
// "--key=value" are read. Failures are reported here, so the caller only returns its status; args
// is then unchanged. A repeated option is kept each time, in order.
std::optional<std::vector<std::pair<std::string, std::string>>> take_options(Words& args,
                                                                             const Words& known) {
    std::vector<std::pair<std::string, std::string>> options;
    Words rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!a.starts_with("--")) {
            rest.push_back(a);
            continue;
        }
        std::string key = a.substr(2), value;
        const std::size_t eq = key.find('=');
        if (eq != std::string::npos) {
            // Split at the first "=", so "--fullname=a=b" has the value "a=b". The value is copied
            // before resize cuts it off the key.
            value = key.substr(eq + 1);
            key.resize(eq);
        } else if (i + 1 < args.size()) {
            // The next word is taken whatever it looks like, even one that begins with "--", and
            // the increment keeps it from being read again.
            value = args[++i];
        } else {
            report_failure(kExitUsage, "option --" + key + " needs a value");
            return std::nullopt;
        }
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            report_failure(kExitUsage, "unknown option --" + key + " (see korvocfg --help)");
            return std::nullopt;
        }
        options.emplace_back(key, value);
    }
    args = rest;
    return options;
}

}  // namespace korvo::admin
