// Queries to a name server through c-ares: mail exchangers (MX), the IPv4 addresses of a
// name (A), the name of an address (PTR) and text records (TXT). Used by the name databases of
// resolver.cpp when a name server is to be asked; each call builds its own channel, waits for its
// answer on the calling thread (a worker of the WinSock layer) and keeps no shared state. Failures
// come back as WinSock numbers (11001 no such name, 11002 server failure or timeout, 11004 no
// record). Not for use outside platform/ (tests excepted).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/resolver.h"
#include "platform/winsock.h"

namespace ws::detail {

// server: "" for the system's name servers (/etc/resolv.conf), else "ADDRESS:PORT".
Lookup<std::vector<MxRecord>> dns_query_mx(const std::string& server, const std::string& name);
Lookup<HostEnt> dns_query_a(const std::string& server, const std::string& name);
// The IPv6 addresses of a name (AAAA), in addresses6.
Lookup<HostEnt> dns_query_aaaa(const std::string& server, const std::string& name);
// The name of an address of either family (PTR).
Lookup<HostEnt> dns_query_ptr(const std::string& server, const SockAddrIn& address);
// The TXT records of a name, each with its strings joined; empty when the name has none.
Lookup<std::vector<std::string>> dns_query_txt(const std::string& server, const std::string& name);

}  // namespace ws::detail
