// korvocfg dkim keygen [--ed25519] SELECTOR (see admin.h): makes the private key that signs
// the mail this host sends, as CFG\SELECTOR.dkim (PEM, mode 0600, never over another file),
// names it in [_SMTP] DKIMKEY and DKIMSELECTOR, and prints the TXT record to publish at
// SELECTOR._domainkey.DOMAIN. The key is written before KORVO.INI names it; a failed INI write
// removes it again, so the tree is changed whole or not at all.
#include <cstdio>
#include <string>

#include "admin/admin.h"
#include "admin/change.h"
#include "common/config.h"
#include "common/exit_status.h"
#include "common/host.h"
#include "delivery/dkim.h"
#include "platform/files.h"

namespace korvo::admin {

namespace {

constexpr std::size_t kLabelLimit = 63;  // bytes of one DNS label

// A selector is one DNS label: letters, digits and "-", not at either end.
bool valid_selector(const std::string& selector) {
    if (selector.empty() || selector.size() > kLabelLimit) return false;
    if (selector.front() == '-' || selector.back() == '-') return false;
    for (char c : selector) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::string dkim_domain_setting() {
    std::string domain = ini_string("_SMTP", "DKIMDOMAIN", "", static_cast<int>(kDkimSettingSize));
    if (domain.empty()) {
        settle_host_name();
        domain = local_host_name;
    }
    return domain;
}

int dkim_keygen(const Words& given) {
    Words args = given;
    bool ed25519 = false;
    if (!args.empty() && args[0] == "--ed25519") {
        ed25519 = true;
        args.erase(args.begin());
    }
    if (args.size() != 1 || !valid_selector(args[0])) {
        report_failure(kExitUsage,
                       "usage: korvocfg dkim keygen [--ed25519] SELECTOR (a DNS "
                       "label: letters, digits, \"-\")");
        return exit_status(kExitUsage);
    }
    const std::string& selector = args[0];
    const std::string path = mail_config.cfg_dir + "\\" + selector + ".dkim";
    std::string error;
    DkimKeyPtr key = dkim_generate_key(ed25519, path, error);
    if (!key) {
        report_failure(kExitCantCreate, "DKIM key not made: " + error);
        return exit_status(kExitCantCreate);
    }
    Change change;
    change.set_key("_SMTP", "DKIMKEY", path);
    change.set_key("_SMTP", "DKIMSELECTOR", selector);
    std::string failure;
    if (!change.commit(failure)) {
        plat::remove_file(path);
        report_failure(kExitCantCreate, "DKIM key not named in KORVO.INI: " + failure);
        return exit_status(kExitCantCreate);
    }
    std::printf("%s._domainkey.%s. IN TXT \"%s\"\n", selector.c_str(),
                dkim_domain_setting().c_str(), dkim_public_record(*key).c_str());
    return kExitOk;
}

}  // namespace korvo::admin
