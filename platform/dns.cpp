// Name-server queries through c-ares (see dns.h). One channel per query: no state outlives a
// call, so queries from several worker threads never meet. The wait is bounded by the
// channel's own timeout and tries, so a silent server ends the query with 11002.
#include "platform/dns.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/select.h>

#include <array>
#include <cstring>
#include <mutex>

namespace ws::detail {
namespace {

// Asks a name server for MX, A, TXT, AAAA or PTR data and returns a value with code 0, or no value
// with one of the error codes below. A lookup builds its own Channel, starts the request and runs
// wait(), because the callback writes into a local variable that may be read only afterwards. The
// four record functions share query(), which copies the raw reply, and then parse it themselves;
// the PTR lookup takes the host entry straight from c-ares. A name without MX or TXT records gives
// an empty list and code 0, while one without addresses is an error.
constexpr int kHostNotFound = 11001;
constexpr int kTryAgain = 11002;
constexpr int kNoRecovery = 11003;
constexpr int kNoData = 11004;
constexpr int kQueryTimeoutMs = 3000;  // per try
// c-ares counts tries for each server, so several silent servers take longer than one.
constexpr int kQueryTries = 2;
constexpr int kClassIn = 1;
constexpr int kTypeA = 1;
constexpr int kTypeMx = 15;
constexpr int kTypeAaaa = 28;
constexpr int kTypeTxt = 16;
// The parsers fill at most this many slots: of 20 addresses in a reply, 16 are kept.
constexpr std::size_t kAddressLimit = 16;  // addresses kept of one answer

// Splits failures by whether asking again may help: a timeout becomes 11002, while a status not
// listed, such as a malformed reply, becomes 11003.
int wsa_from_ares(int status) {
    switch (status) {
        case ARES_ENOTFOUND:
            return kHostNotFound;
        case ARES_ENODATA:
            return kNoData;
        case ARES_ESERVFAIL:
        case ARES_ETIMEOUT:
        case ARES_ECONNREFUSED:
            return kTryAgain;
        default:
            return kNoRecovery;
    }
}

// A channel that asks the given server (or the system's) and nothing else: no hosts file,
// no search domains.
class Channel {
  public:
    explicit Channel(const std::string& server) {
        // The library's global setup is not thread-safe; call_once makes worker threads that
        // arrive together wait for a single run of it.
        static std::once_flag library;
        std::call_once(library, [] { ::ares_library_init(ARES_LIB_INIT_ALL); });
        ares_options options{};
        options.timeout = kQueryTimeoutMs;
        options.tries = kQueryTries;
        // "b" selects DNS alone. The option field is a plain char pointer, hence the local array;
        // c-ares keeps its own copy.
        char lookups[] = "b";
        options.lookups = lookups;
        options.flags = ARES_FLAG_NOSEARCH;
        // c-ares reads only the option fields whose bits are set here, and ARES_OPT_TIMEOUTMS
        // makes it take the timeout as milliseconds, not seconds.
        const int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_LOOKUPS | ARES_OPT_FLAGS;
        status_ = ::ares_init_options(&channel_, &options, mask);
        // An empty server keeps the system's configured ones. If the given list is rejected, ok()
        // turns false although the channel exists, and the destructor still frees it.
        if (status_ == ARES_SUCCESS && !server.empty()) {
            status_ = ::ares_set_servers_ports_csv(channel_, server.c_str());
        }
    }
    ~Channel() {
        if (channel_) ::ares_destroy(channel_);
    }
    // A copy would destroy the same c-ares channel twice.
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    bool ok() const { return status_ == ARES_SUCCESS; }
    ares_channel get() { return channel_; }

    // Runs the channel until every query on it has answered or timed out.
    void wait() {
        for (;;) {
            fd_set readers;
            fd_set writers;
            FD_ZERO(&readers);
            FD_ZERO(&writers);
            const int count = ::ares_fds(channel_, &readers, &writers);
            // Zero means no query is pending, so this also returns at once when the request
            // already failed inside the call that started it.
            if (count == 0) return;
            timeval limit{};
            // Bounds the sleep by the next retry or timeout due. ares_process then resends or
            // gives up even with no descriptor ready, which is what ends the loop for a silent
            // server.
            timeval* left = ::ares_timeout(channel_, nullptr, &limit);
            ::select(count, &readers, &writers, nullptr, left);
            ::ares_process(channel_, &readers, &writers);
        }
    }

  private:
    ares_channel channel_ = nullptr;
    int status_ = ARES_SUCCESS;
};

struct RawAnswer {
    int status = ARES_ENOTFOUND;
    std::string bytes;
};

RawAnswer query(const std::string& server, const std::string& name, int type) {
    RawAnswer answer;
    // Declared after the answer and so destroyed before it: the callback's target outlives the
    // channel.
    Channel channel(server);
    if (!channel.ok()) {
        // Maps to 11002, so a channel that could not be set up is not mistaken for a missing name.
        answer.status = ARES_ECONNREFUSED;
        return answer;
    }
    ::ares_query(
        channel.get(), name.c_str(), kClassIn, type,
        [](void* arg, int status, int, unsigned char* buffer, int length) {
            auto* out = static_cast<RawAnswer*>(arg);
            out->status = status;
            if (status == ARES_SUCCESS && buffer && length > 0) {
                // The buffer belongs to c-ares and is valid only during the callback, so the bytes
                // are copied.
                out->bytes.assign(reinterpret_cast<const char*>(buffer),
                                  static_cast<std::size_t>(length));
            }
        },
        &answer);
    channel.wait();
    return answer;
}

const unsigned char* bytes_of(const RawAnswer& answer) {
    return reinterpret_cast<const unsigned char*>(answer.bytes.data());
}

}  // namespace

Lookup<std::vector<MxRecord>> dns_query_mx(const std::string& server, const std::string& name) {
    const RawAnswer answer = query(server, name, kTypeMx);
    if (answer.status == ARES_ENODATA) return {std::vector<MxRecord>{}, 0};
    if (answer.status != ARES_SUCCESS) return {std::nullopt, wsa_from_ares(answer.status)};
    ares_mx_reply* list = nullptr;
    const int parsed =
        ::ares_parse_mx_reply(bytes_of(answer), static_cast<int>(answer.bytes.size()), &list);
    // The reply can hold answers yet no MX record, for example only an alias; that counts as an
    // empty list too.
    if (parsed == ARES_ENODATA) return {std::vector<MxRecord>{}, 0};
    if (parsed != ARES_SUCCESS) return {std::nullopt, wsa_from_ares(parsed)};
    std::vector<MxRecord> records;
    for (ares_mx_reply* mx = list; mx; mx = mx->next) {
        // Records stay in reply order; sorting by priority is left to the caller.
        if (mx->host) records.push_back(MxRecord{mx->priority, mx->host});
    }
    ::ares_free_data(list);
    return {records, 0};
}

Lookup<HostEnt> dns_query_a(const std::string& server, const std::string& name) {
    const RawAnswer answer = query(server, name, kTypeA);
    if (answer.status != ARES_SUCCESS) return {std::nullopt, wsa_from_ares(answer.status)};
    hostent* entry = nullptr;
    std::array<ares_addrttl, kAddressLimit> addresses{};
    // Passed in as the room in the array, and set by the parser to the number of addresses filled.
    int count = static_cast<int>(addresses.size());
    const int parsed = ::ares_parse_a_reply(bytes_of(answer), static_cast<int>(answer.bytes.size()),
                                            &entry, addresses.data(), &count);
    if (parsed != ARES_SUCCESS) return {std::nullopt, wsa_from_ares(parsed)};
    HostEnt host;
    // The name is copied before the entry is freed. It can differ from the one asked for when the
    // reply follows an alias.
    host.name = (entry && entry->h_name) ? entry->h_name : name;
    if (entry) ::ares_free_hostent(entry);
    for (int i = 0; i < count; ++i) {
        host.addresses.push_back(addresses[static_cast<std::size_t>(i)].ipaddr.s_addr);
    }
    // A reply that parses but yields no address becomes 11004, so a successful result has at least
    // one.
    if (host.addresses.empty()) return {std::nullopt, kNoData};
    return {host, 0};
}

Lookup<std::vector<std::string>> dns_query_txt(const std::string& server, const std::string& name) {
    const RawAnswer answer = query(server, name, kTypeTxt);
    if (answer.status == ARES_ENODATA) return {std::vector<std::string>{}, 0};
    if (answer.status != ARES_SUCCESS) return {std::nullopt, wsa_from_ares(answer.status)};
    ares_txt_ext* list = nullptr;
    const int parsed =
        ::ares_parse_txt_reply_ext(bytes_of(answer), static_cast<int>(answer.bytes.size()), &list);
    if (parsed == ARES_ENODATA) return {std::vector<std::string>{}, 0};
    if (parsed != ARES_SUCCESS) return {std::nullopt, wsa_from_ares(parsed)};
    // A record of several strings comes as several entries, the first marked record_start.
    std::vector<std::string> records;
    for (ares_txt_ext* txt = list; txt; txt = txt->next) {
        // Strings "v=spf1 " and "-all" of one record join to "v=spf1 -all" with nothing put
        // between them. The empty() test guarantees that back() has an element.
        if (txt->record_start || records.empty()) records.emplace_back();
        records.back().append(reinterpret_cast<const char*>(txt->txt), txt->length);
    }
    ::ares_free_data(list);
    return {records, 0};
}

Lookup<HostEnt> dns_query_aaaa(const std::string& server, const std::string& name) {
    const RawAnswer answer = query(server, name, kTypeAaaa);
    if (answer.status != ARES_SUCCESS) return {std::nullopt, wsa_from_ares(answer.status)};
    hostent* entry = nullptr;
    std::array<ares_addr6ttl, kAddressLimit> addresses{};
    int count = static_cast<int>(addresses.size());
    const int parsed = ::ares_parse_aaaa_reply(
        bytes_of(answer), static_cast<int>(answer.bytes.size()), &entry, addresses.data(), &count);
    if (parsed != ARES_SUCCESS) return {std::nullopt, wsa_from_ares(parsed)};
    HostEnt host;
    host.name = (entry && entry->h_name) ? entry->h_name : name;
    if (entry) ::ares_free_hostent(entry);
    for (int i = 0; i < count; ++i) {
        In6Addr a{};
        // Copies the address bytes unchanged, in network order.
        std::memcpy(a.data(), &addresses[static_cast<std::size_t>(i)].ip6addr, a.size());
        host.addresses6.push_back(a);
    }
    if (host.addresses6.empty()) return {std::nullopt, kNoData};
    return {host, 0};
}

Lookup<HostEnt> dns_query_ptr(const std::string& server, const SockAddrIn& address) {
    Lookup<HostEnt> result{std::nullopt, kHostNotFound};
    Channel channel(server);
    if (!channel.ok()) return {std::nullopt, kNoRecovery};
    // The address carries its own family constant, translated to the system's AF_INET6 or AF_INET
    // for the call below.
    const bool v6 = address.family == AF_INET6_;
    in_addr a{};
    a.s_addr = address.addr;
    // The callback must be a plain function pointer and cannot capture, so the result's place and
    // the address travel through its argument.
    struct Pending {
        Lookup<HostEnt>* out;
        SockAddrIn address;
    } pending{&result, address};
    ::ares_gethostbyaddr(
        channel.get(), v6 ? static_cast<const void*>(address.addr6.data()) : &a,
        v6 ? static_cast<int>(address.addr6.size()) : static_cast<int>(sizeof a),
        v6 ? AF_INET6 : AF_INET,
        [](void* arg, int status, int, hostent* entry) {
            auto* p = static_cast<Pending*>(arg);
            // Success without a host name also takes the error branch, where wsa_from_ares turns
            // ARES_SUCCESS into 11003 by its default case.
            if (status == ARES_SUCCESS && entry && entry->h_name) {
                *p->out = {address_entry(entry->h_name, p->address), 0};
            } else {
                *p->out = {std::nullopt, wsa_from_ares(status)};
            }
        },
        &pending);
    channel.wait();
    return result;
}

}  // namespace ws::detail
