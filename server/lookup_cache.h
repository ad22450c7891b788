// Recent answers of the server's host lookups (forward, MX and the peers' reverse lookups),
// kept for kLookupCacheSeconds: a stream of messages from the same peers for the same domains
// then costs each line no hand-over to a lookup worker and back. A forward name that did not
// resolve is not kept (it is asked again at once); a peer address without a name is, since
// its name only goes into the Received line. Loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/winsock.h"

namespace korvo::server {

inline constexpr int kLookupCacheSeconds = 5;
inline constexpr std::size_t kLookupCacheLimit = 1000;

// The key of the reverse lookup of a peer address.
std::string reverse_lookup_key(const ws::SockAddrIn& address);
// True, with what was found, when the lookup of that name (or key) was answered within the
// last kLookupCacheSeconds and kept.
bool cached_lookup(const std::string& name, std::optional<ws::HostEnt>& answer);
void remember_lookup(const std::string& name, const std::optional<ws::HostEnt>& answer);

}  // namespace korvo::server
