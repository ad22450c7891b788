// Routing: the local-host test and the three delivery passes of a queue run (local
// mailboxes, direct SMTP, the gateway). Each pass returns the list's new first record.
#pragma once

#include <string>
#include <string_view>

#include "delivery/recipients.h"

namespace korvo {

// 0: no address for the host; 1: a remote host; 2: this machine.
int is_local_host(std::string_view host);
recipient_record* deliver_local_recipients(const std::string& body, const std::string& sender,
                                           recipient_list& list, std::string& gateway);
recipient_record* deliver_direct(const std::string& body, const std::string& sender,
                                 recipient_list& list);
recipient_record* deliver_via_gateway(const std::string& body, const std::string& sender,
                                      recipient_list& list, const std::string& gateway);

}  // namespace korvo
