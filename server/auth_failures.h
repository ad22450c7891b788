// Failed logins counted per client address (for IPv6 per /64, which one site holds whole),
// across its connections: each failure's reply
// waits a second more per failure of that address (up to kAuthDelayCap), and
// kAddressFailureLimit failures lock the address out of AUTH for kLockoutSeconds (logged
// once). An address's count is forgotten kFailureMemorySeconds after its last failure and
// when its lockout ends. At most kRememberedAddresses are kept; the stalest goes first. Loop
// thread only.
#pragma once

#include "platform/winsock.h"

namespace korvo::server {

inline constexpr int kAddressFailureLimit = 10;
inline constexpr int kLockoutSeconds = 300;
inline constexpr int kFailureMemorySeconds = 900;
inline constexpr int kAuthDelayCap = 10;  // seconds
inline constexpr int kRememberedAddresses = 4096;

// Counts a failed login of the address; the failures it has now.
int note_auth_failure(const ws::SockAddrIn& address);
// Seconds the address is still locked out of AUTH; 0 when it is not.
int auth_lockout_left(const ws::SockAddrIn& address);

}  // namespace korvo::server
