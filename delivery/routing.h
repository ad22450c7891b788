// Routing: the local-host test and the three delivery passes of a queue run (local
// mailboxes, direct SMTP, the gateway). Each pass returns the list's new first record.
#pragma once

#include <string>
#include <string_view>

#include "delivery/mx.h"
#include "delivery/recipients.h"

namespace korvo {

// 0: no address for the host; 1: a remote host; 2: this machine.
int is_local_host(std::string_view host);
// is_local_host with, for a host without an address, what the name service said of it.
struct host_verdict {
    int result = 0;
    route_kind why = route_kind::hosts;  // hosts: nothing known against it
};
host_verdict test_host(std::string_view host);
// The status of a recipient whose domain's route came back so: waiting (a failed attempt),
// failed for good (reported at once), or status_new for a route that has hosts. Logged.
std::uint16_t route_failure_status(const recipient_record& r, route_kind kind);
// Whether the recipient is one of this host's mailboxes by its name alone ("localhost").
bool at_localhost(const recipient_record& r);
// Without look_up, only recipients at "localhost" are delivered and the others are left as they
// are, unresolved: the pass then never waits on the network.
recipient_record* deliver_local_recipients(const std::string& body, const std::string& sender,
                                           recipient_list& list, std::string& gateway,
                                           bool look_up = true);
recipient_record* deliver_direct(const std::string& body, const std::string& sender,
                                 recipient_list& list);
// The gateway session starts when a recipient waits whose host did not resolve or whose
// direct session failed; with everything_remote (no direct delivery) also for a recipient
// whose host resolves. It offers every remote recipient still waiting.
recipient_record* deliver_via_gateway(const std::string& body, const std::string& sender,
                                      recipient_list& list, const std::string& gateway,
                                      bool everything_remote = false);

}  // namespace korvo
