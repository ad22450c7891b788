// Failed logins per address (see auth_failures.h).
#include "server/auth_failures.h"

#include <chrono>
#include <string>
#include <unordered_map>

#include "common/log.h"
#include "common/peer_address.h"
#include "platform/winsock.h"
#include "server/state.h"
#include "server/texts.h"

namespace korvo::server {

namespace {

using Clock = std::chrono::steady_clock;

// The record of one address or network. A new one has count 0 and both times at the clock's epoch,
// so it starts unlocked.
struct Failures {
    int count = 0;
    Clock::time_point last;
    Clock::time_point locked_until;  // in the past when not locked
};

std::unordered_map<std::string, Failures> failures;

// Counting and lookup must both use this key, or a lockout would not be found again.
std::string counted_as(const ws::SockAddrIn& address) {
    return address.family == ws::AF_INET6_ ? peer_network_key(address) : peer_key(address);
}

// Drops what has expired; when still full, the address whose last failure is oldest.
void make_room(Clock::time_point now) {
    if (failures.size() < static_cast<std::size_t>(kRememberedAddresses)) return;
    for (auto it = failures.begin(); it != failures.end();) {
        const bool expired = it->second.locked_until <= now &&
                             now - it->second.last > std::chrono::seconds(kFailureMemorySeconds);
        it = expired ? failures.erase(it) : std::next(it);
    }
    // Looks for a victim only if dropping expired records freed no room; the map is not empty
    // here, so begin() is valid.
    if (failures.size() < static_cast<std::size_t>(kRememberedAddresses)) return;
    auto stalest = failures.begin();
    for (auto it = failures.begin(); it != failures.end(); ++it)
        if (it->second.last < stalest->second.last) stalest = it;
    failures.erase(stalest);
}

}  // namespace

int note_auth_failure(const ws::SockAddrIn& address) {
    const Clock::time_point now = Clock::now();
    const std::string key = counted_as(address);
    // Makes room before the insertion, so the map stays within its limit and f cannot be the
    // record erased.
    if (!failures.count(key)) make_room(now);
    Failures& f = failures[key];
    // A tenth failure at second 0 locks until second 300; the next one at 310 starts again at 1.
    const bool lockout_over = f.count >= kAddressFailureLimit && f.locked_until <= now;
    if (lockout_over || now - f.last > std::chrono::seconds(kFailureMemorySeconds)) f.count = 0;
    f.last = now;
    // Equality rather than >= means failures 11 and 12 during a lockout neither extend it nor log
    // again.
    if (++f.count == kAddressFailureLimit) {
        f.locked_until = now + std::chrono::seconds(kLockoutSeconds);
        log_line(server_state.main_window, logfmt::kAuthLockout, peer_text(address).c_str(),
                 kLockoutSeconds, f.count);
    }
    return f.count;
}

int auth_lockout_left(const ws::SockAddrIn& address) {
    const auto it = failures.find(counted_as(address));
    if (it == failures.end()) return 0;
    const auto left = it->second.locked_until - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // Rounds up, so 0.2 seconds left gives 1 and 0 means the lockout is over.
    return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(left).count());
}

}  // namespace korvo::server
