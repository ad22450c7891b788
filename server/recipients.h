// Recipient acceptance for RCPT and VRFY: an address at another host is taken when its host
// resolves (or with ACCEPTANY) and the peer may relay; an address at this host must name an
// alias, a list or a registered user. Accepted RCPTs become R lines in the queue entry. The
// decision may wait in name lookups (other connections are served meanwhile); a connection
// closed during such a wait gets no reply and nothing is written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/state.h"
#include "server/texts.h"

namespace korvo::server {

inline constexpr int kAddressLimit = 190;
inline constexpr int kRelayDepthLimit = 8;

struct RecipientDecision {
    bool accepted = false;
    Reply reply{0, ""};
    std::string reply_argument;
    std::vector<std::string> r_lines;  // each without its "\n" ("R<joe>")
};

// The decision alone: no reply, nothing written. peer in network byte order.
RecipientDecision decide_recipient(std::string_view argument, bool write, std::uint32_t peer);
// Decides, writes the R lines (write on), replies; returns 1 when accepted.
int check_recipient(SmtpSession& s, std::string_view argument, bool write);

}  // namespace korvo::server
