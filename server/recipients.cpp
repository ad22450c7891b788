// check_recipient and its decision (see recipients.h).
#include "server/recipients.h"

#include "common/dsn.h"
#include "common/host.h"
#include "common/log.h"
#include "common/mailbox_name.h"
#include "common/net.h"
#include "common/peer_address.h"
#include "common/queue_line.h"
#include "platform/event.h"
#include "platform/text.h"
#include "platform/winsock.h"
#include "server/local_lookup.h"
#include "server/lookup_cache.h"
#include "server/relay.h"
#include "server/reply.h"
#include "server/session_io.h"
#include "server/texts.h"

namespace korvo::server {

namespace {

std::string cut_at(std::string s, char c) {
    if (auto p = s.find(c); p != std::string::npos) s.resize(p);
    return s;
}

// The argument text shown in replies: "<...>" unchanged, else the text from the blank in
// front of the second word (VRFY joe gives " joe").
std::string reply_argument(std::string_view text) {
    if (!text.empty() && text.front() == '<') return std::string(text);
    std::size_t p = 0;
    while (p < text.size() && text[p] != ' ' && text[p] != '\t')
        ++p;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t'))
        ++p;
    if (p >= text.size()) return {};
    return std::string(text.substr(p - 1));
}

// The host lookups of one decision: from the answers given, else (no answers) blocking.
struct Lookups {
    const HostAnswers* answers;
    std::string missing;     // the first name without an answer
    bool try_later = false;  // a lookup so far failed for now
    // False when the name has no answer yet.
    bool find(const std::string& name, std::optional<ws::HostEnt>& found) {
        if (name.empty()) {  // "user@" names no host: nothing to look up, nothing found
            found.reset();
            return true;
        }
        if (answers == nullptr) {
            if (name.rfind(kMxLookupPrefix, 0) == 0) {
                found = exchanger_answer(ws::get_mx_by_name(name.substr(kMxLookupPrefix.size())));
            } else {
                found = ws::get_host_by_name(name);
            }
            if (!found && lookup_failed_for_now(ws::last_error())) try_later = true;
            return true;
        }
        auto it = answers->find(name);
        if (it != answers->end()) {
            found = it->second.host;
            if (it->second.try_later) try_later = true;
            return true;
        }
        if (cached_lookup(name, found)) return true;
        if (missing.empty()) missing = name;
        return false;
    }
};

// Whether the address is this host's; nothing while a lookup is outstanding.
std::optional<bool> host_is_own(std::uint32_t address, Lookups& lookups) {
    if (is_own_address(address)) return true;
    if (!local_addresses.empty()) return false;
    std::optional<ws::HostEnt> own;
    if (!lookups.find(local_host_name, own)) return std::nullopt;
    if (!own) return false;
    for (std::uint32_t a : own->addresses) {
        if (a == address) return true;
    }
    return false;
}

RecipientDecision pending(const Lookups& lookups) {
    RecipientDecision d;
    d.lookup = lookups.missing;
    return d;
}

RecipientDecision refuse(const Reply& r, std::string argument) {
    RecipientDecision d;
    d.reply = r;
    d.reply_argument = std::move(argument);
    return d;
}

// Steps for a local name: alias (with list files), then USERS.SYS. Nothing when neither
// knows the name.
bool decide_local(const std::string& name, bool write, RecipientDecision& d) {
    if (auto value = alias_value(name)) {
        d.accepted = true;
        if (!write) return true;
        if (names_list_file(*value)) {
            if (!server_settings.remote_lists) {
                d = refuse(reply::kListDenied, name);
                return true;
            }
            // A list that gives nobody to deliver to is refused here, while the client can
            // still tell its sender; a 250 would hide a message that goes nowhere.
            const ListMembers list = list_members(*value);
            if (list.fault != ListFault::none) {
                log_line(plat::main_window(), logfmt::kListRefused, name.c_str(), value->c_str(),
                         list_fault_text(list.fault));
                d = refuse(list.fault == ListFault::unreadable ? reply::kListUnreadable
                                                               : reply::kListUnusable,
                           d.reply_argument);
                return true;
            }
            for (const std::string& m : list.members)
                d.r_lines.push_back("R<" + m + ">");
            d.list_members = true;
        } else {
            d.r_lines.push_back("R<" + *value + ">");
        }
        return true;
    }
    std::string base = cut_at(name, '-');
    auto registered = registered_user(base);
    if (registered && *registered && has_valid_mailbox(name)) {
        d.accepted = true;
        if (write) d.r_lines.push_back("R<" + name + ">");
        return true;
    }
    return false;
}

RecipientDecision decide(std::string_view text, bool write, const ws::SockAddrIn& peer, int depth,
                         Lookups& lookups, const recipient_dsn* dsn) {
    const std::string argument = reply_argument(text);
    std::string address = argument.size() > 1 ? argument.substr(1, kAddressLimit) : std::string{};
    address = cut_at(cut_at(address, '>'), '\n');

    std::string name = address;
    bool remote = false;
    if (auto at = address.rfind('@'); at != std::string::npos) {
        std::string local = address.substr(0, at);
        std::string host = address.substr(at + 1);
        std::uint32_t host_address = 0;
        bool resolved = false;
        std::optional<bool> own = false;
        if (!host.empty() && host.front() == '[') {
            std::string dotted = cut_at(host.substr(1), ']');
            if (const auto v6 = ipv6_literal(dotted)) {
                ws::SockAddrIn literal;
                literal.family = ws::AF_INET6_;
                literal.addr6 = *v6;
                // "[IPv6:::ffff:192.0.2.1]" names the IPv4 address it carries.
                if (const auto v4 = ipv4_of(literal)) {
                    host_address = *v4;
                    resolved = true;
                } else {
                    own = is_own_address6(*v6);
                }
            } else if (plat::starts_with_nocase(dotted, kIpv6Tag)) {
                return refuse(reply::kUnknownIp, dotted);
            } else {
                host_address = ws::inet_addr(dotted);
                if (host_address == 0xFFFFFFFFu) return refuse(reply::kUnknownIp, dotted);
                resolved = true;
            }
        } else {
            std::optional<ws::HostEnt> entry;
            lookups.try_later = false;
            if (!lookups.find(host, entry)) return pending(lookups);
            if (entry && !entry->addresses.empty()) {
                host_address = entry->addresses.front();
                resolved = true;
            } else if (entry && !entry->addresses6.empty()) {
                // A host reached over IPv6 only: this one when that is one of its addresses.
                own = is_own_address6(entry->addresses6.front());
            } else {
                // A domain without an address of its own may take mail through its exchangers.
                std::optional<ws::HostEnt> exchanger;
                if (!lookups.find(std::string(kMxLookupPrefix) + host, exchanger)) {
                    return pending(lookups);
                }
                if (!exchanger && !server_settings.accept_any) {
                    // A name service that failed for now has said nothing against the host.
                    if (lookups.try_later) return refuse(reply::kHostLookupFailed, host);
                    return refuse(reply::kUnknownHost, host);
                }
            }
        }
        if (resolved) own = host_is_own(host_address, lookups);
        if (!own) return pending(lookups);
        if (!*own) {
            remote = true;
        } else if (local.find('%') != std::string::npos || local.find('@') != std::string::npos) {
            // user%other@thishost stands for user@other: that address is checked in its own
            // right and its answer stands. The rewritten text still names a host, so it is
            // never looked up as a local name: the "-" suffix rule would cut the host off
            // ("bob-x@other" would pass as user bob) and relay what the relay rule refused.
            std::string inner = local;
            if (auto pct = inner.rfind('%'); pct != std::string::npos) inner[pct] = '@';
            if (depth >= kRelayDepthLimit) return refuse(reply::kUnknownUser, argument);
            return decide("<" + inner + ">", write, peer, depth + 1, lookups, dsn);
        } else {
            name = local;
        }
    }

    RecipientDecision d;
    d.reply_argument = argument;
    if (remote) {
        if (!peer_may_relay(peer, relay_nets)) return refuse(reply::kRelayDenied, argument);
        d.accepted = true;
        if (write) d.r_lines.push_back("R" + argument);
    } else if (!decide_local(name, write, d)) {
        return refuse(reply::kUnknownUser, argument);
    }
    // The recipient's report requests go after each line's address, as far as they fit.
    if (dsn) {
        const recipient_dsn kept = d.list_members ? list_member_dsn(*dsn) : *dsn;
        for (std::string& line : d.r_lines)
            if (const auto close = line.find('>'); close != std::string::npos)
                line = recipient_line(line.substr(0, close + 1), kept);
    }
    // Each R line must also fit the queue run's reader once it is rewritten.
    for (const std::string& line : d.r_lines) {
        if (!queue_line_fits(line)) return refuse(reply::kPathTooLong, argument);
    }
    if (d.accepted) d.reply = reply::kRcptOk;
    return d;
}

}  // namespace

RecipientDecision decide_recipient(std::string_view argument, bool write,
                                   const ws::SockAddrIn& peer, const HostAnswers* answers,
                                   const recipient_dsn* dsn) {
    Lookups lookups{answers, {}};
    return decide(argument, write, peer, 0, lookups, dsn);
}

CheckResult check_recipient(SmtpSession& s, std::string_view argument, bool write,
                            std::string& lookup_name) {
    // A session that logged in relays as a peer on the loopback network does.
    ws::SockAddrIn loopback_peer;
    loopback_peer.addr = 0x0100007Fu;  // 127.0.0.1, network byte order
    const ws::SockAddrIn& peer = s.ext.auth_user.empty() ? s.peer : loopback_peer;
    // After EHLO the R lines keep NOTIFY and ORCPT in one form after the address; a HELO
    // session's parameters were never read, and its lines keep the command's text as it came.
    const recipient_dsn dsn = recipient_dsn_of(argument);
    RecipientDecision d = decide_recipient(argument, write, peer, &s.pending.answers,
                                           s.ext.extended ? &dsn : nullptr);
    if (!d.lookup.empty()) {
        lookup_name = d.lookup;
        return CheckResult::lookup;
    }
    if (d.accepted && write) {
        for (const std::string& line : d.r_lines) {
            if (!s.pair.entry || !s.pair.entry->printf("%s\n", line.c_str())) s.write_failed = true;
            ++s.recipient_count;
        }
    }
    send_reply(s, d.reply, d.reply_argument.c_str());
    return d.accepted ? CheckResult::accepted : CheckResult::refused;
}

}  // namespace korvo::server
