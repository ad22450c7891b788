// Mail exchanger routing for direct delivery (see mx.h). With KORVO_RESOLVER=hosts there are
// no exchangers, and a name missing from the files is no answer of a name server: the domain
// is tried by its own name and the connection finds out, as an address-only lookup would.
#include "delivery/mx.h"

#include <algorithm>

#include "common/log.h"
#include "common/net.h"
#include "platform/event.h"

namespace korvo {

namespace {

constexpr int kHostNotFound = 11001;
constexpr int kNoData = 11004;

bool is_address_literal(const std::string& domain) {
    return !domain.empty() && domain[0] == '[';
}

bool is_null_host(const std::string& host) {
    return host.empty() || host == ".";
}

std::mt19937& random_source() {
    static std::mt19937 random{std::random_device{}()};
    return random;
}

plat::HWND window() {
    return plat::main_window();
}

mail_route failed_for_now(const std::string& domain, const char* type, int error) {
    log_line(window(), "[x] %s lookup for %s failed: %s", type, domain.c_str(),
             winsock_error_text(error));
    return {route_kind::try_later, {}, false};
}

}  // namespace

bool is_null_exchanger(const std::vector<ws::MxRecord>& records) {
    return !records.empty() && std::all_of(records.begin(), records.end(),
                                           [](const auto& r) { return is_null_host(r.host); });
}

std::vector<std::string> order_exchangers(std::vector<ws::MxRecord> records, std::mt19937& random) {
    std::shuffle(records.begin(), records.end(), random);
    std::stable_sort(
        records.begin(), records.end(),
        [](const ws::MxRecord& a, const ws::MxRecord& b) { return a.preference < b.preference; });
    std::vector<std::string> hosts;
    for (const ws::MxRecord& r : records) {
        if (is_null_host(r.host)) continue;
        hosts.push_back(r.host);
    }
    return hosts;
}

mail_route exchanger_route(const std::string& domain) {
    if (is_address_literal(domain)) return {route_kind::hosts, {domain}, false};
    const auto records = ws::get_mx_by_name(domain);
    if (!records) {
        const int error = ws::last_error();
        if (error == kHostNotFound) return {route_kind::no_domain, {}, false};
        // Anything but a plain "no such name" may pass: the mail waits for a later run.
        return failed_for_now(domain, "MX", error);
    }
    if (records->empty()) return {route_kind::hosts, {domain}, false};
    if (is_null_exchanger(*records)) {
        log_line(window(), "[x] MX for %s: . (no mail)", domain.c_str());
        return {route_kind::no_mail, {}, false};
    }
    std::vector<std::string> hosts = order_exchangers(*records, random_source());
    std::string list;
    for (const std::string& h : hosts)
        list += (list.empty() ? "" : " ") + h;
    log_line(window(), "[x] MX for %s: %s", domain.c_str(), list.c_str());
    return {route_kind::hosts, std::move(hosts), true};
}

mail_route find_mail_route(const std::string& domain) {
    mail_route route = exchanger_route(domain);
    if (route.kind != route_kind::hosts || route.exchangers || is_address_literal(domain))
        return route;
    // No exchanger: the domain's own address, if it has one.
    if (ws::get_host_by_name(domain)) return route;
    const int error = ws::last_error();
    switch (address_failure_kind(error)) {
        case route_kind::no_domain:
            return {route_kind::no_domain, {}, false};
        case route_kind::try_later:
            return failed_for_now(domain, "address", error);
        default:
            return route;
    }
}

route_kind address_failure_kind(int error) {
    if (error == kNoData) return route_kind::no_domain;
    if (lookup_failed_for_now(error)) return route_kind::try_later;
    // Not in the files asked (no name server's answer): the connection finds out.
    return route_kind::hosts;
}

}  // namespace korvo
