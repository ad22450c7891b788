// Recipient acceptance for RCPT and VRFY: an address at another host is taken when its host
// resolves or names mail exchangers (or with ACCEPTANY) and the peer may relay; an address at
// this host must name an alias, a list or a registered user. Accepted RCPTs become R lines
// in the queue entry. The decision never waits: a host name it has no answer for yet is
// named in the decision, the caller parks the line, looks the name up and decides again with
// the answer.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/dsn.h"
#include "server/state.h"
#include "server/texts.h"

namespace korvo::server {

inline constexpr int kAddressLimit = 190;
inline constexpr int kRelayDepthLimit = 8;

// Answers of the host lookups made for one line: a name and what it resolved to (nothing
// when it did not resolve).
using HostAnswers = std::map<std::string, HostAnswer>;

struct RecipientDecision {
    std::string lookup;  // not decided yet: this host name must be looked up first
    bool accepted = false;
    Reply reply{0, ""};
    std::string reply_argument;
    std::vector<std::string> r_lines;  // each without its "\n" ("R<joe>")
    bool list_members = false;         // the lines are a list's members
};

// The decision alone: no reply, nothing written. With answers,
// a name not among them is returned in lookup; without, names are looked up as it goes
// (a blocking lookup: for tools and tests, never the server's loop). With dsn every R line
// is "R<address>" and the recipient's requests (dsn.h); without, a remote recipient's line
// keeps the argument's text as it is.
RecipientDecision decide_recipient(std::string_view argument, bool write,
                                   const ws::SockAddrIn& peer, const HostAnswers* answers = nullptr,
                                   const recipient_dsn* dsn = nullptr);

enum class CheckResult { refused, accepted, lookup };
// Decides with the session's parked answers, writes the R lines (write on), replies. With
// lookup nothing is replied or written: the name to look up is in lookup_name.
CheckResult check_recipient(SmtpSession& s, std::string_view argument, bool write,
                            std::string& lookup_name);

}  // namespace korvo::server
