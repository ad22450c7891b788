// korvod's listening sockets: the SMTP port and the submission ports (SUBMISSION, and
// SUBMISSIONS with TLS from the first byte) on every address LISTEN names, a comma list of
// IPv4 and IPv6 addresses; an empty LISTEN means every address of both families. A listed
// address that cannot be taken ends the start-up (startup.h); with an empty LISTEN a machine
// without IPv6 listens on IPv4 alone (logged). Loop thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/winsock.h"
#include "server/state.h"

namespace korvo::server {

// The addresses a LISTEN value names: empty gives the IPv4 and the IPv6 wildcard; otherwise
// each comma-separated entry must be an IPv4 address of four decimal numbers or an IPv6
// address; repeats are dropped. nullopt for anything else, with the entry that is not an
// address in bad.
std::optional<std::vector<ws::SockAddrIn>> listen_addresses(const std::string& value,
                                                            std::string* bad = nullptr);

// Opens every listener (the start-up's failures go to listener_failed); false when korvod
// listens on none of the SMTP port's addresses.
bool open_listeners();
// Closes every listener; log: each close is logged.
void close_listeners(bool log);
// Whether the SMTP port is listened on.
bool listening();
// The kind of a listening socket; nothing for a socket that is not one.
std::optional<ListenerKind> listener_kind(ws::SOCKET s);
// Accept notifications of every listener: events FD_ACCEPT, or 0 to stop them.
void watch_listeners(long events);
// The listening sockets, for a look into each one's backlog.
std::vector<ws::SOCKET> listener_sockets();

}  // namespace korvo::server
