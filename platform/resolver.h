// Internal joints of the WinSock layer: the name databases. The stack's own HOSTS, SERVICES
// and PROTOCOL files (formats of /etc/hosts, /etc/services, /etc/protocols; names compare
// without case) are consulted first; then, with KORVO_RESOLVER=hosts, only /etc/hosts,
// /etc/services and /etc/protocols, otherwise the system's resolver. Everything here is
// free of shared state and may run on any thread; results carry a WinSock error number.
// Not for use outside platform/ (tests excepted).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winsock.h"

namespace ws::detail {

// Where the lookups look: read once on the loop's thread, then handed to a worker.
struct ResolverConfig {
    std::string stack_dir;    // the Windows directory holding HOSTS, SERVICES, PROTOCOL
    bool files_only = false;  // KORVO_RESOLVER=hosts: never ask a name server
    std::string dns_server;   // KORVO_RESOLVER=dns:ADDRESS:PORT: ask only this name server
    std::string etc_dir = "/etc";
};
ResolverConfig current_resolver_config();

// The entry of a name found for an address: that address, in its family's list.
HostEnt address_entry(std::string name, const SockAddrIn& address);

// Parsers over the text of one file (tests feed them tables of lines).
std::optional<HostEnt> hosts_find_name(std::string_view text, std::string_view name);
std::optional<HostEnt> hosts_find_addr(std::string_view text, std::uint32_t address);
std::optional<HostEnt> hosts_find_addr(std::string_view text, const SockAddrIn& address);
// Port in host byte order; an empty proto matches any.
std::optional<int> services_find(std::string_view text, std::string_view name,
                                 std::string_view proto);
std::optional<int> protocols_find(std::string_view text, std::string_view name);

// A full lookup: the value, or nothing and the WinSock error number.
template <typename T>
struct Lookup {
    std::optional<T> value;
    int error = 0;
};
Lookup<HostEnt> lookup_host_by_name(const ResolverConfig& config, const std::string& name);
Lookup<HostEnt> lookup_host_by_addr(const ResolverConfig& config, const SockAddrIn& address);
Lookup<int> lookup_service(const ResolverConfig& config, const std::string& name,
                           const std::string& proto);  // port in host byte order
Lookup<int> lookup_protocol(const ResolverConfig& config, const std::string& name);
Lookup<std::vector<MxRecord>> lookup_mx(const ResolverConfig& config, const std::string& domain);
Lookup<std::vector<std::string>> lookup_txt(const ResolverConfig& config, const std::string& name);

// The A-label form of a domain (IDNA2008) for the name databases; an ASCII name as it is,
// nothing when the name has no valid form.
std::optional<std::string> ascii_domain(const std::string& name);

// A strict dotted address ("a.b.c.d", "a.b.c", "a.b", "a"; decimal, 0x hex, 0 octal parts).
std::optional<std::uint32_t> parse_dotted(std::string_view text);  // network byte order

}  // namespace ws::detail
