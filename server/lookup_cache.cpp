// The server's lookup cache (see lookup_cache.h): a map from name to answer and the moment it
// came; stale answers are dropped when met, and the whole map when it grows past its limit.
#include "server/lookup_cache.h"

#include <chrono>
#include <string_view>
#include <unordered_map>

#include "common/peer_address.h"

namespace korvo::server {

namespace {

using Clock = std::chrono::steady_clock;

struct Kept {
    std::optional<ws::HostEnt> answer;
    Clock::time_point at;
};

// Reverse keys begin with this; no host name, and no other lookup's name ("[mx]..."), does.
constexpr std::string_view kReversePrefix = "[peer]";

bool is_reverse_key(const std::string& name) {
    return name.rfind(kReversePrefix, 0) == 0;
}

std::unordered_map<std::string, Kept> kept;

}  // namespace

std::string reverse_lookup_key(const ws::SockAddrIn& address) {
    return std::string(kReversePrefix) + peer_text(address);
}

bool cached_lookup(const std::string& name, std::optional<ws::HostEnt>& answer) {
    auto it = kept.find(name);
    if (it == kept.end()) return false;
    if (Clock::now() - it->second.at > std::chrono::seconds(kLookupCacheSeconds)) {
        kept.erase(it);
        return false;
    }
    answer = it->second.answer;
    return true;
}

void remember_lookup(const std::string& name, const std::optional<ws::HostEnt>& answer) {
    if (!answer && !is_reverse_key(name)) return;
    if (kept.size() >= kLookupCacheLimit) kept.clear();
    kept[name] = Kept{answer, Clock::now()};
}

}  // namespace korvo::server
