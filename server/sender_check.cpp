// The submission port's sender rule (see sender_check.h).
#include "server/sender_check.h"

#include "common/config.h"
#include "common/host.h"
#include "platform/text.h"
#include "server/local_lookup.h"

namespace korvo::server {

namespace {

// Decides whether a logged-in user may send as a given address. reverse_path cuts an address out
// of a MAIL line; sender_owned tries one against the user's configured address, then the user's
// name at this host, then an alias, and stops at the first match. Nothing is kept between calls.
constexpr int kMailAddrSize = 80;  // MAILADDR: 79 characters

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '<'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '>'))
        text.remove_suffix(1);
    return text;
}

// The name with its "-mailbox" suffix cut off.
std::string_view base_name(std::string_view name) {
    return name.substr(0, name.find('-'));
}

// A value without "@" counts as a name at this host: for user "ann", "<ann-work>" is trimmed to
// "ann-work" and its base "ann" matches.
bool names_user(std::string_view value, const std::string& user) {
    const std::string_view v = trimmed(value);
    const auto at = v.rfind('@');
    if (at != std::string_view::npos && !plat::equal_nocase(v.substr(at + 1), local_host_name))
        return false;
    return plat::equal_nocase(base_name(v.substr(0, at)), user);
}

}  // namespace

// "<>" gives "" just as a missing bracket does, and sender_owned turns an empty address down.
std::string reverse_path(std::string_view mail_line) {
    const auto open = mail_line.find('<');
    if (open == std::string_view::npos) return "";
    const auto close = mail_line.find('>', open);
    if (close == std::string_view::npos) return "";
    return std::string(mail_line.substr(open + 1, close - open - 1));
}

bool sender_owned(const std::string& user, std::string_view address) {
    if (user.empty() || address.empty()) return false;
    const std::string mail_addr = ini_string(user, "MAILADDR", "", kMailAddrSize);
    if (!trimmed(mail_addr).empty() && plat::equal_nocase(trimmed(mail_addr), address)) return true;
    // MAILADDR may lie at another host, so it is compared before this test.
    const auto at = address.rfind('@');
    if (at == std::string_view::npos ||
        !plat::equal_nocase(address.substr(at + 1), local_host_name))
        return false;
    const std::string_view local = address.substr(0, at);
    if (plat::equal_nocase(base_name(local), user)) return true;
    const auto value = alias_value(local);
    return value && !names_list_file(*value) && names_user(*value, user);
}

}  // namespace korvo::server
