// The spool's list of domains seen with verified TLS (see tls_policy.h).
#include "delivery/tls_policy.h"

#include <string>

#include "common/config.h"
#include "common/log.h"
#include "delivery/mta_sts.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/text.h"

namespace korvo {

namespace {

// Answers whether a domain needs verified TLS from two sources, first its kept MTA-STS policy and
// then a line-by-line search of the spool's list, read anew from disk when the policy does not
// settle it, and appends a domain only when neither source requires TLS.
std::string seen_path() {
    return mail_config.spool_dir + "\\" + kTlsSeenFile;
}

}  // namespace

bool tls_required_for(const std::string& domain) {
    if (const auto policy = kept_sts_policy(domain); policy && policy->mode == StsMode::enforce)
        return true;
    auto file = plat::File::open(seen_path(), "r");
    if (!file) return false;
    std::string line;
    while (file->gets(line, static_cast<int>(kTlsSeenLine))) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (!line.empty() && plat::equal_nocase(line, domain)) return true;
    }
    return false;
}

bool remember_tls_domain(const std::string& domain) {
    // True comes back without a write for an empty name, for one too long for a line (253 + 2 =
    // 255 passes, 254 + 2 = 256 does not) and for one already required, even if only by its
    // enforced policy.
    if (domain.empty() || domain.size() + 2 >= kTlsSeenLine || tls_required_for(domain))
        return true;
    auto file = plat::File::open(seen_path(), "a");
    const bool written = file && file->write(plat::ascii_lower(domain) + "\n") && file->close();
    if (!written) {
        log_line(plat::main_window(), "[E] failed to write %s", seen_path().c_str());
        return false;
    }
    log_line(plat::main_window(), "%s takes mail over TLS: no mail goes to it in the clear",
             domain.c_str());
    return true;
}

}  // namespace korvo
