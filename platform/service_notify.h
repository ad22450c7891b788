// Telling the service manager how the program is doing, as systemd's Type=notify service
// expects: one datagram ("READY=1", "RELOADING=1", "STOPPING=1") to the socket that
// NOTIFY_SOCKET names. Nothing happens without NOTIFY_SOCKET. Never blocks; a datagram that
// cannot be sent is dropped (the manager then judges by its timeout).
#pragma once

#include <string_view>

namespace plat {

void notify_service(std::string_view state);

}  // namespace plat
