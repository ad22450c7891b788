// Routing: the local-host test and the three delivery passes of a queue run. The local pass
// delivers every recipient on this machine into its mailbox; the direct pass opens one SMTP
// session per remote host whose address is known; the gateway pass relays what is left (hosts
// that did not resolve, failed direct sessions) through the gateway in one session. Each pass
// leaves failed recipients in the list with their status and returns the list's new first
// record. Runs inside one queue run; the SMTP sessions dispatch messages while they wait.
#include "delivery/routing.h"

#include <cstdint>
#include <string>

#include "common/host.h"
#include "common/log.h"
#include "common/net.h"
#include "common/peer_address.h"
#include "delivery/engine.h"
#include "delivery/local_delivery.h"
#include "delivery/lookup.h"
#include "delivery/mx.h"
#include "delivery/smtp_client.h"
#include "platform/event.h"
#include "platform/winsock.h"

namespace korvo {

namespace {

// "[IPv6:" and the longest IPv6 text ("ffff:...:255.255.255.255") with its bracket.
constexpr std::size_t kAddressLiteralLimit = 52;
constexpr std::uint32_t kNoAddress = 0xFFFFFFFFu;
constexpr const char* kLocalhost = "localhost";

// "[1.2.3.4]" and "[IPv6:2001:db8::1]" name the address inside the brackets.
std::string host_to_test(std::string_view host) {
    if (!host.empty() && host[0] == '[') {
        const std::string_view inside = host.substr(1, kAddressLiteralLimit);
        const auto close = inside.find(']');
        if (close != std::string_view::npos) return std::string(inside.substr(0, close));
    }
    return std::string(host);
}

bool is_end(const recipient_record* r) {
    return r == nullptr || r->next == nullptr;
}

// Removes every record accepted at RCPT; returns the new first record.
recipient_record* drop_accepted(recipient_list& list) {
    for (recipient_record* r = first_recipient(list.tail); !is_end(r);) {
        r = (r->status == status_accepted) ? take_delivered(list, r, r->relayed) : r->next;
    }
    list.first = first_recipient(list.tail);
    return list.first;
}

}  // namespace

host_verdict test_host(std::string_view host) {
    const std::string name = host_to_test(host);
    if (engine.network_absent) {
        const bool own = equal_nocase(name, kLocalhost) || equal_nocase(name, local_host_name);
        return {own ? 2 : 1, route_kind::hosts};
    }
    if (const auto v6 = ipv6_literal(name)) {
        ws::SockAddrIn literal;
        literal.family = ws::AF_INET6_;
        literal.addr6 = *v6;
        // "[IPv6:::ffff:192.0.2.1]" names the IPv4 address it carries.
        if (const auto v4 = ipv4_of(literal)) return test_host(ws::inet_ntoa(*v4));
        return {is_own_address6(*v6) ? 2 : 1, route_kind::hosts};
    }
    std::uint32_t address = kNoAddress;
    const auto entry = ws::get_host_by_name(name);
    const int address_error = entry ? 0 : ws::last_error();
    if (entry && !entry->addresses.empty()) {
        address = entry->addresses.front();
    } else if (entry && !entry->addresses6.empty()) {
        // Reached over IPv6 only: this machine when that is one of its own IPv6 addresses.
        if (is_own_address6(entry->addresses6.front())) return {2, route_kind::hosts};
        const auto self = ws::get_host_by_name(local_host_name);
        for (const ws::In6Addr& own : self ? self->addresses6 : std::vector<ws::In6Addr>{})
            if (own == entry->addresses6.front()) return {2, route_kind::hosts};
        return {1, route_kind::hosts};
    } else if (!name.empty() && name[0] >= '0' && name[0] <= '9') {
        address = ws::inet_addr(name);
    }
    if (address == kNoAddress) {
        if (name.empty()) return {0, route_kind::hosts};
        // A domain without an address of its own is still reachable through its mail
        // exchangers; the name server's answer on them says whether to wait or to give up.
        const mail_route route = exchanger_route(name);
        if (route.kind != route_kind::hosts) return {0, route.kind};
        if (route.exchangers) return {1, route_kind::hosts};
        return {0, address_failure_kind(address_error)};
    }
    const auto self = ws::get_host_by_name(local_host_name);
    if (!self) return {1, route_kind::hosts};
    for (const std::uint32_t own : self->addresses) {
        if (own == address) return {2, route_kind::hosts};
    }
    return {1, route_kind::hosts};
}

int is_local_host(std::string_view host) {
    return test_host(host).result;
}

std::uint16_t route_failure_status(const recipient_record& r, route_kind kind) {
    const plat::HWND window = plat::main_window();
    switch (kind) {
        case route_kind::try_later:
            log_line(window, "%s@%s waits: the name service failed for now", r.user.c_str(),
                     r.host.c_str());
            return status_direct_failed;
        case route_kind::no_domain:
            log_line(window, "[E] %s@%s: no such domain", r.user.c_str(), r.host.c_str());
            return status_no_domain;
        case route_kind::no_mail:
            log_line(window, "[E] %s@%s: domain does not accept mail", r.user.c_str(),
                     r.host.c_str());
            return status_no_mail;
        case route_kind::hosts:
            break;
    }
    return status_new;
}

bool at_localhost(const recipient_record& r) {
    return equal_nocase(r.host, kLocalhost);
}

recipient_record* deliver_local_recipients(const std::string& body, const std::string& sender,
                                           recipient_list& list, std::string& gateway,
                                           bool look_up) {
    for (recipient_record* r = first_recipient(list.tail); !is_end(r);) {
        bool local = at_localhost(*r);
        if (!local && look_up) {
            const host_verdict verdict = test_host(r->host);
            r->status = verdict.result == 0 ? route_failure_status(*r, verdict.why)
                                            : static_cast<std::uint16_t>(verdict.result);
            local = r->status == status_local;
        }
        if (!local) {
            r = r->next;
            continue;
        }
        const std::string name = r->user.substr(0, kLocalUserLimit);
        switch (deliver_local(body, sender, name)) {
            case local_delivered:
                r = take_delivered(list, r, true);
                continue;
            case local_lock_busy:
            case local_try_later:
                // Another program holds the mailbox, or it could not be written now (a full
                // disk): retried next run, never relayed.
                r->status = status_local;
                break;
            default:
                r->status = status_local_failed;
                break;
        }
        r = r->next;
    }
    if (look_up && !gateway.empty() && is_local_host(gateway) == status_local) gateway.clear();
    list.first = first_recipient(list.tail);
    return list.first;
}

recipient_record* deliver_direct(const std::string& body, const std::string& sender,
                                 recipient_list& list) {
    for (recipient_record* r = first_recipient(list.tail); !is_end(r); r = r->next) {
        if (r->status != status_remote) continue;
        const std::string host = r->host;
        smtp_deliver(host, body, sender, r, kRouteDirect);
    }
    return drop_accepted(list);
}

recipient_record* deliver_via_gateway(const std::string& body, const std::string& sender,
                                      recipient_list& list, const std::string& gateway,
                                      bool everything_remote) {
    recipient_record* first = first_recipient(list.tail);
    for (recipient_record* r = first; !is_end(r); r = r->next) {
        if (r->status == status_new || r->status == status_direct_failed ||
            (everything_remote && r->status == status_remote)) {
            smtp_deliver(gateway, body, sender, first, kRouteGateway);
            break;
        }
    }
    return drop_accepted(list);
}

}  // namespace korvo
