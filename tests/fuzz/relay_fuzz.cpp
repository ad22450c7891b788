// The relay decision of korvod for any RCPT argument from a peer that may not relay (outside
// loopback, this host's addresses and RELAYNETS), with ACCEPTANY off or on (the first byte
// chooses). Property: nothing accepted names a host other than this one, whatever its form:
// every R line written, read by the delivery engine's R-line parser and routing, is for this
// machine. The tree's aliases and list name local users only, so every line that names
// another host came from the address itself.
#include <cstdint>
#include <string>

#include "common/host.h"
#include "common/net.h"
#include "common/peer_address.h"
#include "delivery/recipients.h"
#include "delivery/routing.h"
#include "platform/resolver.h"
#include "platform/text.h"
#include "platform/winsock.h"
#include "server/recipients.h"
#include "server/relay.h"
#include "server/state.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void set_up() {
    static bool done = false;
    if (done) return;
    done = true;
    korvo_test::MailTree& tree = korvo_fuzz::tree("SMD");
    tree.alias("postmaster", "alice");
    tree.alias("work", "bob-work");
    tree.list("staff", {"alice", "Bob Example <bob>", "<bob-list>"});
    korvo::net_startup();
    korvo::local_host_name = "korvo.test";
    korvo::local_addresses = {ws::inet_addr("127.0.0.1")};
    korvo::server::relay_nets = korvo::server::parse_relay_nets("192.168.7.0/24", nullptr);
}

bool names_this_host(const korvo::recipient_record& r) {
    return plat::equal_nocase(r.host, "localhost") || korvo::is_local_host(r.host) == 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    set_up();
    korvo::server::server_settings = korvo::server::ServerSettings{};
    korvo::server::server_settings.accept_any = (data[0] & 1) != 0;
    const bool write = (data[0] & 2) == 0;
    const std::string argument(korvo_fuzz::text(data + 1, size - 1));
    const ws::SockAddrIn outsider = *korvo::parse_peer_address("192.0.2.7");

    // As a session decides: each host name it asks for is looked up (here at once, in the
    // stack's files) and the decision is made again with the answers so far.
    korvo::server::HostAnswers answers;
    const ws::detail::ResolverConfig config = ws::detail::current_resolver_config();
    auto d = korvo::server::decide_recipient(argument, write, outsider, &answers);
    while (!d.lookup.empty()) {
        FUZZ_CHECK(answers.count(d.lookup) == 0, argument + ": asked again for " + d.lookup);
        answers[d.lookup] = ws::detail::lookup_host_by_name(config, d.lookup).value;
        d = korvo::server::decide_recipient(argument, write, outsider, &answers);
    }
    FUZZ_CHECK(d.accepted == (d.reply.code == 250) && d.reply.code >= 250 && d.reply.code < 600,
               argument);
    if (!d.accepted) return 0;
    for (const std::string& line : d.r_lines) {
        FUZZ_CHECK(line.size() > 1 && line[0] == 'R', argument);
        korvo::recipient_list list;
        korvo::add_recipient(line.substr(1), list);
        for (auto* r = list.first; r != list.tail; r = r->next)
            FUZZ_CHECK(names_this_host(*r), argument + " -> " + line + " -> host " + r->host);
    }
    return 0;
}
