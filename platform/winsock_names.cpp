// The WinSock name calls: host, service and protocol lookups, the machine's own name, and
// the dotted-address conversions. A lookup runs on a worker thread while the calling thread
// keeps dispatching its messages (as a blocking WinSock call did) and fails with 10004 when
// cancel_blocking_call() ends the wait; a late answer is then dropped. Lookups may nest
// inside another blocking call. Failures set last_error() to a WinSock number. The
// asynchronous host lookups run on a fixed pool of workers and hand their answers to the
// loop's thread; nothing of the pool is freed at exit, so a worker still busy then harms no
// one (cleanup waits a while for busy workers, as for the blocking calls).
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/event.h"
#include "platform/resolver.h"
#include "platform/winsock.h"
#include "platform/winsock_internal.h"
#include "platform/ws_errno.h"

namespace ws {
namespace {

constexpr int kWSAEFAULT = 10014;
constexpr int kWSAENETDOWN = 10050;
constexpr std::size_t kSystemNameLimit = 255;

std::optional<std::string> host_name_override;
// Workers still running; cleanup waits a little for them so none outlives the program's
// event layer at exit.
std::atomic<int> running_workers{0};
constexpr std::chrono::milliseconds kWorkerDrainLimit{5000};
bool host_name_fails = false;

template <typename T>
struct Answer {
    bool done = false;
    detail::Lookup<T> result;
};

// Runs work on a worker thread and dispatches messages until its answer arrives.
template <typename T, typename Work>
std::optional<T> run_lookup(Work work) {
    if (!detail::started()) {
        set_last_error(WSANOTINITIALISED);
        return std::nullopt;
    }
    detail::BlockingCall call;
    if (!detail::begin_blocking(call)) return std::nullopt;
    auto answer = std::make_shared<Answer<T>>();
    ++running_workers;
    std::thread([answer, work]() mutable {
        detail::Lookup<T> result = work();
        plat::post_from_thread([answer, result] {
            answer->result = result;
            answer->done = true;
        });
        --running_workers;
    }).detach();
    plat::run_until([&] { return answer->done || call.cancelled; });
    detail::end_blocking(call);
    if (!answer->done) {
        set_last_error(WSAEINTR);
        return std::nullopt;
    }
    if (!answer->result.value) set_last_error(answer->result.error);
    return answer->result.value;
}

// Waits while the test hook's hold file for this name exists.
void hold_for_test(const std::string& name) {
    const char* dir = std::getenv("KORVO_LOOKUP_HOLD");
    if (!dir || !*dir || name.empty() || name.find('/') != std::string::npos) return;
    const std::string path = std::string(dir) + "/" + name;
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kLookupHoldLimitMs);
    while (::access(path.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The pool of the asynchronous lookups: tasks in one queue; a worker is started whenever a
// task finds none idle, up to kLookupThreads, so one slow answer never holds up another
// caller's lookup while the pool has room. Heap objects that live for the whole process.
struct LookupPool {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::function<void()>> tasks;
    int workers = 0;
    int idle = 0;
};

LookupPool& lookup_pool() {
    static LookupPool* pool = new LookupPool;
    return *pool;
}

void lookup_worker() {
    LookupPool& pool = lookup_pool();
    std::unique_lock<std::mutex> lock(pool.mutex);
    for (;;) {
        ++pool.idle;
        pool.ready.wait(lock, [&] { return !pool.tasks.empty(); });
        --pool.idle;
        std::function<void()> task = std::move(pool.tasks.front());
        pool.tasks.pop_front();
        ++running_workers;
        lock.unlock();
        task();
        --running_workers;
        lock.lock();
    }
}

// Gives the task to an idle worker, or to a new one while the pool has room.
void queue_task(std::function<void()> task) {
    LookupPool& pool = lookup_pool();
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (pool.idle <= static_cast<int>(pool.tasks.size()) && pool.workers < kLookupThreads) {
            ++pool.workers;
            std::thread(lookup_worker).detach();
        }
        pool.tasks.push_back(std::move(task));
    }
    pool.ready.notify_one();
}

template <typename T, typename Done>
void queue_lookup(const std::string& hold_name, std::function<detail::Lookup<T>()> work,
                  Done done) {
    if (!detail::started()) {
        plat::post_from_thread([done] { done(std::nullopt, WSANOTINITIALISED); });
        return;
    }
    queue_task([hold_name, work = std::move(work), done = std::move(done)] {
        hold_for_test(hold_name);
        detail::Lookup<T> result = work();
        plat::post_from_thread([done, result] { done(result.value, result.error); });
    });
}

}  // namespace

void async_get_host_by_name(const std::string& name, HostLookupDone done) {
    detail::ResolverConfig config = detail::current_resolver_config();
    queue_lookup<HostEnt>(
        name, [config, name] { return detail::lookup_host_by_name(config, name); },
        std::move(done));
}

void async_get_mx_by_name(const std::string& domain, MxLookupDone done) {
    detail::ResolverConfig config = detail::current_resolver_config();
    queue_lookup<std::vector<MxRecord>>(
        domain, [config, domain] { return detail::lookup_mx(config, domain); }, std::move(done));
}

void async_get_host_by_addr(std::uint32_t address, HostLookupDone done) {
    SockAddrIn a;
    a.addr = address;
    async_get_host_by_addr(a, std::move(done));
}

void async_get_host_by_addr(const SockAddrIn& address, HostLookupDone done) {
    detail::ResolverConfig config = detail::current_resolver_config();
    queue_lookup<HostEnt>(
        address.family == AF_INET6_ ? inet_ntop6(address.addr6) : inet_ntoa(address.addr),
        [config, address] { return detail::lookup_host_by_addr(config, address); },
        std::move(done));
}

struct NameQueries::Settings {
    detail::ResolverConfig config;
};

NameQueries::NameQueries(std::shared_ptr<const Settings> settings)
    : settings_(std::move(settings)) {}

namespace {

template <typename T>
std::optional<T> answer_of(detail::Lookup<T> lookup, int& error) {
    error = lookup.value ? 0 : lookup.error;
    return std::move(lookup.value);
}

}  // namespace

std::optional<std::vector<std::string>> NameQueries::txt(const std::string& name,
                                                         int& error) const {
    return answer_of(detail::lookup_txt(settings_->config, name), error);
}

std::optional<HostEnt> NameQueries::host(const std::string& name, int& error) const {
    return answer_of(detail::lookup_host_by_name(settings_->config, name), error);
}

std::optional<std::vector<MxRecord>> NameQueries::mx(const std::string& domain, int& error) const {
    return answer_of(detail::lookup_mx(settings_->config, domain), error);
}

std::optional<HostEnt> NameQueries::host_of(const SockAddrIn& address, int& error) const {
    return answer_of(detail::lookup_host_by_addr(settings_->config, address), error);
}

void async_lookups(std::function<void(const NameQueries&)> work, std::function<void()> done) {
    if (!detail::started()) return plat::post_from_thread(std::move(done));
    auto settings = std::make_shared<NameQueries::Settings>();
    settings->config = detail::current_resolver_config();
    queue_task([queries = NameQueries(std::move(settings)), work = std::move(work),
                done = std::move(done)] {
        work(queries);
        plat::post_from_thread(done);
    });
}

namespace detail {

void drain_lookup_workers() {
    auto end = std::chrono::steady_clock::now() + kWorkerDrainLimit;
    while (running_workers.load() > 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace detail

std::optional<HostEnt> get_host_by_name(const std::string& name) {
    detail::ResolverConfig config = detail::current_resolver_config();
    return run_lookup<HostEnt>(
        [config, name] { return detail::lookup_host_by_name(config, name); });
}

std::optional<std::vector<MxRecord>> get_mx_by_name(const std::string& domain) {
    detail::ResolverConfig config = detail::current_resolver_config();
    return run_lookup<std::vector<MxRecord>>(
        [config, domain] { return detail::lookup_mx(config, domain); });
}

bool run_blocking(std::function<void()> work) {
    if (!detail::started()) {
        set_last_error(WSANOTINITIALISED);
        return false;
    }
    detail::BlockingCall call;
    if (!detail::begin_blocking(call)) return false;
    auto done = std::make_shared<bool>(false);
    ++running_workers;
    std::thread worker([work, done] {
        work();
        plat::post_from_thread([done] { *done = true; });
        --running_workers;
    });
    plat::run_until([&] { return *done || call.cancelled; });
    detail::end_blocking(call);
    if (!*done) {
        worker.detach();
        set_last_error(WSAEINTR);
        return false;
    }
    // The work may have set up thread state of its own (a library's), torn down as its
    // thread ends: the thread is waited for, so nothing of it outlives the call.
    worker.join();
    return true;
}

std::optional<std::vector<std::string>> get_txt_by_name(const std::string& name) {
    detail::ResolverConfig config = detail::current_resolver_config();
    return run_lookup<std::vector<std::string>>(
        [config, name] { return detail::lookup_txt(config, name); });
}

std::optional<HostEnt> get_host_by_addr(std::uint32_t address) {
    SockAddrIn a;
    a.addr = address;
    return get_host_by_addr(a);
}

std::optional<HostEnt> get_host_by_addr(const SockAddrIn& address) {
    detail::ResolverConfig config = detail::current_resolver_config();
    return run_lookup<HostEnt>(
        [config, address] { return detail::lookup_host_by_addr(config, address); });
}

std::optional<std::uint16_t> get_serv_by_name(const std::string& name, const std::string& proto) {
    detail::ResolverConfig config = detail::current_resolver_config();
    std::optional<int> port = run_lookup<int>(
        [config, name, proto] { return detail::lookup_service(config, name, proto); });
    if (!port) return std::nullopt;
    return ::htons(static_cast<std::uint16_t>(*port));
}

std::optional<int> get_proto_by_name(const std::string& name) {
    detail::ResolverConfig config = detail::current_resolver_config();
    return run_lookup<int>([config, name] { return detail::lookup_protocol(config, name); });
}

int get_host_name(std::string& name, int size) {
    if (!detail::started()) {
        set_last_error(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    std::string system_name;
    if (host_name_fails) {
        set_last_error(kWSAENETDOWN);
        return SOCKET_ERROR;
    }
    if (host_name_override) {
        system_name = *host_name_override;
    } else if (const char* fixed = std::getenv("KORVO_HOSTNAME"); fixed && *fixed) {
        // Integration tests start real programs with a fixed machine name.
        system_name = fixed;
    } else {
        std::array<char, kSystemNameLimit + 1> buffer{};
        if (::gethostname(buffer.data(), buffer.size() - 1) != 0) {
            set_last_error(detail::wsa_from_errno(errno));
            return SOCKET_ERROR;
        }
        system_name = buffer.data();
    }
    // As gethostname(): a buffer too small for the name and its terminator is an error.
    if (size <= 0 || system_name.size() + 1 > static_cast<std::size_t>(size)) {
        set_last_error(kWSAEFAULT);
        return SOCKET_ERROR;
    }
    name = system_name;
    return 0;
}

void set_host_name_override(std::optional<std::string> name, bool fail) {
    host_name_override = std::move(name);
    host_name_fails = fail;
}

std::uint32_t inet_addr(const std::string& dotted) {
    return detail::parse_dotted(dotted).value_or(0xFFFFFFFFu);
}

std::string inet_ntoa(std::uint32_t address) {
    in_addr a{};
    a.s_addr = address;
    std::array<char, INET_ADDRSTRLEN> text{};
    ::inet_ntop(AF_INET, &a, text.data(), text.size());
    return text.data();
}

std::string inet_ntop6(const In6Addr& address) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    ::inet_ntop(AF_INET6, address.data(), text.data(), text.size());
    return text.data();
}

std::optional<std::string> ascii_domain(const std::string& name) {
    return detail::ascii_domain(name);
}

std::optional<In6Addr> inet_pton6(const std::string& text) {
    In6Addr address{};
    if (::inet_pton(AF_INET6, text.c_str(), address.data()) != 1) return std::nullopt;
    return address;
}

std::vector<In6Addr> interface_addresses6() {
    std::vector<In6Addr> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return found;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET6) continue;
        if ((i->ifa_flags & IFF_UP) == 0) continue;
        In6Addr a{};
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
        std::memcpy(a.data(), &in6->sin6_addr, a.size());
        if (std::find(found.begin(), found.end(), a) == found.end()) found.push_back(a);
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace ws
