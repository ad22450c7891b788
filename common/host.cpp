// The local host identity: local_host_name, settled once at start from [_GLOBAL] HOSTNAME,
// the machine's own name and, as a last resort, "LOCALHOST"; for the server also up to five
// of the machine's addresses. Both procedures always return 1: failures are logged and, when
// the name will give trouble, shown in a warning box. Both gather the machine's IPv6
// addresses (interfaces and name) into local_addresses6. Loop thread only; the lookups inside
// dispatch messages while they wait.
#include "common/host.h"

#include "common/config.h"
#include "common/log.h"
#include "common/net.h"
#include "common/peer_address.h"
#include "platform/event.h"
#include "platform/ui.h"
#include "platform/winsock.h"

namespace korvo {

std::string local_host_name;
std::vector<std::uint32_t> local_addresses;
std::vector<ws::In6Addr> local_addresses6;

namespace {

constexpr char kLastResortName[] = "LOCALHOST";
constexpr char kServerUnknownName[] = "unknown";

constexpr char kClientCaption[] = "KORVO SMTP Client";
constexpr char kServerCaption[] = "KORVO SMTP Server";
constexpr char kAgentWarning[] = "Failed to resolve local host name.  You MAY have problems.";
constexpr char kClientWarning[] =
    "You MAY have problems as \"gethostname\" failed.\nAdd local system to stack's HOSTS file.";
constexpr char kServerWarning[] =
    "You WILL have problems since \"gethostname\" failed.\nAdd your local name to your stack's "
    "HOSTS file.";

std::string configured_host_name() {
    return ini_string("_GLOBAL", "HOSTNAME", "", kHostNameLimit);
}

void log_lookup_failure(const char* context) {
    log_socket_error(plat::main_window(), context, ws::last_error());
}

void add_address6(const ws::In6Addr& address) {
    if (static_cast<int>(local_addresses6.size()) == kLocalAddress6Limit) return;
    for (const ws::In6Addr& known : local_addresses6)
        if (known == address) return;
    local_addresses6.push_back(address);
}

// The interfaces' IPv6 addresses, then those the name resolves to (a HOSTS line may give
// the machine an address its interfaces do not show, as for IPv4).
void gather_addresses6(const std::optional<ws::HostEnt>& own) {
    local_addresses6.clear();
    for (const ws::In6Addr& a : ws::interface_addresses6())
        add_address6(a);
    if (own)
        for (const ws::In6Addr& a : own->addresses6)
            add_address6(a);
}

}  // namespace

int resolve_local_host(bool network_absent) {
    local_host_name = configured_host_name();
    if (network_absent) {
        if (local_host_name.empty()) local_host_name = kLastResortName;
        return 1;
    }

    // HOSTNAME counts only when it resolves, and then only if it names one of the
    // machine's own addresses.
    std::uint32_t configured_address = 0;
    if (!local_host_name.empty()) {
        std::optional<ws::HostEnt> entry = ws::get_host_by_name(local_host_name);
        if (entry && !entry->addresses.empty()) {
            configured_address = entry->addresses.front();
        } else {
            local_host_name.clear();
        }
    }

    std::string system_name;
    bool have_system_name = ws::get_host_name(system_name, kSystemNameSize) == 0;
    if (have_system_name) {
        if (!local_host_name.empty()) {
            std::optional<ws::HostEnt> own = ws::get_host_by_name(system_name);
            if (!own) {
                // Nothing to compare with: the resolving HOSTNAME is kept, as the system
                // name resolves to nothing at all.
                log_lookup_failure("gethostbyname");
            } else {
                bool mine = false;
                for (std::uint32_t address : own->addresses)
                    mine |= address == configured_address;
                if (!mine) local_host_name = system_name;
            }
        } else {
            local_host_name = system_name;
        }
    }

    if (local_host_name.empty()) local_host_name = kLastResortName;
    if (have_system_name) {
        const std::optional<ws::HostEnt> own = ws::get_host_by_name(local_host_name);
        gather_addresses6(own);
        if (own) return 1;
        log_lookup_failure("gethostbyname");
    } else {
        gather_addresses6(std::nullopt);
    }
    if (local_host_name == kLastResortName) {
        bool client = program_settings.program == Program::client;
        plat::message_box(0, client ? kClientWarning : kAgentWarning, kClientCaption, plat::MB_OK);
    }
    return 1;
}

int resolve_local_host_server() {
    local_addresses.clear();
    gather_addresses6(std::nullopt);
    std::string system_name;
    if (ws::get_host_name(system_name, kSystemNameSize) != 0) {
        log_lookup_failure("gethostname");
        local_host_name = configured_host_name();
        if (local_host_name.empty()) local_host_name = kServerUnknownName;
    } else {
        local_host_name = system_name;
        if (std::optional<ws::HostEnt> entry = ws::get_host_by_name(system_name)) {
            gather_addresses6(entry);
            for (std::uint32_t address : entry->addresses) {
                if (static_cast<int>(local_addresses.size()) == kLocalAddressLimit) break;
                local_addresses.push_back(address);
            }
            return 1;
        }
        log_lookup_failure("gethostbyname");
    }
    plat::message_box(0, kServerWarning, kServerCaption, plat::MB_OK);
    return 1;
}

bool is_own_address6(const ws::In6Addr& address) {
    static constexpr ws::In6Addr kUnspecified{};
    static constexpr ws::In6Addr kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    ws::SockAddrIn as_peer;
    as_peer.family = ws::AF_INET6_;
    as_peer.addr6 = address;
    if (counted_outside(as_peer)) return false;
    if (address == kUnspecified || address == kLoopback) return true;
    for (const ws::In6Addr& own : local_addresses6)
        if (own == address) return true;
    return false;
}

std::string host_name_fault() {
    const std::string configured = configured_host_name();
    if (configured.empty()) return "";
    const std::string where = "KORVO.INI [_GLOBAL] HOSTNAME=" + configured + ": ";
    std::optional<ws::HostEnt> entry = ws::get_host_by_name(configured);
    if (!entry || entry->addresses.empty())
        return where + "the name does not resolve, so this host's own name is used";
    std::string system_name;
    if (ws::get_host_name(system_name, kSystemNameSize) != 0) return "";
    std::optional<ws::HostEnt> own = ws::get_host_by_name(system_name);
    if (!own) return "";
    for (std::uint32_t address : own->addresses)
        if (address == entry->addresses.front()) return "";
    return where + "it names no address of this host " + system_name + ", whose name is used";
}

}  // namespace korvo
