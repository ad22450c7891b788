// The checks' lookups over the WinSock layer's queries (see dns_answers.h).
#include "delivery/dns_answers.h"

namespace korvo {

namespace {

// These two WinSock errors (WSAHOST_NOT_FOUND, WSANO_DATA) are definite answers that nothing is
// there.
constexpr int kNoSuchName = 11001;
constexpr int kNoRecord = 11004;

// Any other error, and also a missing result with error still 0, counts as failed. A DMARC check
// then ends in temperror rather than taking the domain to have no policy.
DnsStatus status_of(bool found, int error) {
    if (found) return DnsStatus::found;
    return error == kNoSuchName || error == kNoRecord ? DnsStatus::none : DnsStatus::failed;
}

}  // namespace

// The lookups hold queries by reference, so it must outlive them and every copy, including those
// wrapped by until_deadline.
DnsLookups dns_lookups_of(const ws::NameQueries& queries) {
    DnsLookups lookups;
    lookups.txt = [&queries](const std::string& name) {
        int error = 0;
        TxtAnswer answer;
        auto records = queries.txt(name, error);
        answer.status = status_of(records.has_value(), error);
        if (records) answer.records = std::move(*records);
        // An empty answer becomes none, so found here promises at least one record.
        if (answer.status == DnsStatus::found && answer.records.empty()) {
            answer.status = DnsStatus::none;
        }
        return answer;
    };
    lookups.addresses = [&queries](const std::string& name) {
        int error = 0;
        AddressAnswer answer;
        auto host = queries.host(name, error);
        answer.status = status_of(host.has_value(), error);
        if (host) {
            answer.v4 = host->addresses;
            answer.v6 = host->addresses6;
        }
        return answer;
    };
    lookups.mx = [&queries](const std::string& domain) {
        int error = 0;
        MxAnswer answer;
        auto records = queries.mx(domain, error);
        answer.status = status_of(records.has_value(), error);
        if (records) {
            // Only the host names are passed on, in the order the query gave them.
            for (const ws::MxRecord& r : *records)
                answer.hosts.push_back(r.host);
        }
        if (answer.status == DnsStatus::found && answer.hosts.empty()) {
            answer.status = DnsStatus::none;
        }
        return answer;
    };
    lookups.names = [&queries](const ws::SockAddrIn& address) {
        int error = 0;
        NamesAnswer answer;
        auto host = queries.host_of(address, error);
        answer.status = status_of(host.has_value(), error);
        // At most one name comes back for an address.
        if (host && !host->name.empty()) answer.names.push_back(host->name);
        if (answer.status == DnsStatus::found && answer.names.empty()) {
            answer.status = DnsStatus::none;
        }
        return answer;
    };
    return lookups;
}

DnsLookups until_deadline(DnsLookups lookups, std::chrono::steady_clock::time_point deadline) {
    // The steady clock does not move when the system time is set. The test is made before each
    // question; one already being asked is not interrupted.
    auto over = [deadline] { return std::chrono::steady_clock::now() >= deadline; };
    DnsLookups d;
    // Each wrapper owns copies of the lookup and of the deadline, so nothing refers to this
    // function's locals after it returns.
    d.txt = [txt = lookups.txt, over](const std::string& name) {
        return over() ? TxtAnswer{DnsStatus::failed, {}} : txt(name);
    };
    d.addresses = [addresses = lookups.addresses, over](const std::string& name) {
        return over() ? AddressAnswer{DnsStatus::failed, {}, {}} : addresses(name);
    };
    d.mx = [mx = lookups.mx, over](const std::string& name) {
        return over() ? MxAnswer{DnsStatus::failed, {}} : mx(name);
    };
    d.names = [names = lookups.names, over](const ws::SockAddrIn& address) {
        // names may be left unset by whoever built the lookups and then answers failed; calling an
        // empty std::function would throw. The other three must be set before they are asked.
        return over() || !names ? NamesAnswer{DnsStatus::failed, {}} : names(address);
    };
    return d;
}

}  // namespace korvo
