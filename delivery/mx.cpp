// Mail exchanger routing for direct delivery (see mx.h). A lookup that fails or finds no
// exchanger leaves the domain's own address records, so a name server that is down or
// absent (KORVO_RESOLVER=hosts) gives the behaviour of an address-only lookup. The null
// exchanger "." (a domain that takes no mail) yields no host at all.
#include "delivery/mx.h"

#include <algorithm>

#include "common/log.h"
#include "common/net.h"
#include "platform/event.h"

namespace korvo {

namespace {

bool is_address_literal(const std::string& domain) {
    return !domain.empty() && domain[0] == '[';
}

std::mt19937& random_source() {
    static std::mt19937 random{std::random_device{}()};
    return random;
}

}  // namespace

std::vector<std::string> order_exchangers(std::vector<ws::MxRecord> records, std::mt19937& random) {
    std::shuffle(records.begin(), records.end(), random);
    std::stable_sort(
        records.begin(), records.end(),
        [](const ws::MxRecord& a, const ws::MxRecord& b) { return a.preference < b.preference; });
    std::vector<std::string> hosts;
    for (const ws::MxRecord& r : records) {
        if (r.host.empty() || r.host == ".") continue;
        hosts.push_back(r.host);
    }
    return hosts;
}

std::vector<std::string> mail_hosts(const std::string& domain) {
    if (is_address_literal(domain)) return {domain};
    const auto records = ws::get_mx_by_name(domain);
    if (!records) {
        log_line(plat::main_window(), "[x] MX lookup for %s failed: %s", domain.c_str(),
                 winsock_error_text(ws::last_error()));
        return {domain};
    }
    if (records->empty()) return {domain};
    std::vector<std::string> hosts = order_exchangers(*records, random_source());
    std::string list;
    for (const std::string& h : hosts)
        list += (list.empty() ? "" : " ") + h;
    log_line(plat::main_window(), "[x] MX for %s: %s", domain.c_str(), list.c_str());
    return hosts;
}

bool has_mail_exchanger(const std::string& domain) {
    if (is_address_literal(domain)) return false;
    const auto records = ws::get_mx_by_name(domain);
    return records && !records->empty();
}

}  // namespace korvo
