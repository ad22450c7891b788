// The name service as the checks of incoming mail see it (SPF, DKIM keys, DMARC records):
// four kinds of question (text, addresses, exchangers, the names of an address), each answered
// found, none (no such name, or no record of the kind) or failed (no answer for now). The server
// hands in lookups that wait on the calling thread; tests hand in tables.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/winsock.h"

namespace korvo {

enum class DnsStatus { found, none, failed };

struct TxtAnswer {
    DnsStatus status = DnsStatus::none;
    std::vector<std::string> records;  // each record's strings joined
};

struct AddressAnswer {
    DnsStatus status = DnsStatus::none;
    std::vector<std::uint32_t> v4;  // network byte order
    std::vector<ws::In6Addr> v6;
};

struct MxAnswer {
    DnsStatus status = DnsStatus::none;
    std::vector<std::string> hosts;
};

struct NamesAnswer {
    DnsStatus status = DnsStatus::none;
    std::vector<std::string> names;
};

struct DnsLookups {
    std::function<TxtAnswer(const std::string& name)> txt;
    std::function<AddressAnswer(const std::string& name)> addresses;
    std::function<MxAnswer(const std::string& domain)> mx;
    std::function<NamesAnswer(const ws::SockAddrIn& address)> names;  // PTR
};

// The lookups over the WinSock layer's queries (for work running on its lookup pool).
DnsLookups dns_lookups_of(const ws::NameQueries& queries);

// The same lookups until the deadline; after it each one fails at once without asking, so a
// chain of slow answers cannot hold a check for longer than that.
DnsLookups until_deadline(DnsLookups lookups, std::chrono::steady_clock::time_point deadline);

}  // namespace korvo
