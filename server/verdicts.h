// The verdicts on mail from outside: SPF, DKIM and DMARC, stored as an Authentication-Results
// field right after the message's Received line. Mail from loopback, from RELAYNETS and from
// a session that logged in is this site's own and is not checked (nothing is added). The
// check runs at the final ".", before the message's syncs, on a worker of the WinSock
// layer's lookup pool, where its lookups wait one after another; the loop goes on meanwhile.
// The worker reads the body file and writes it again in place with the field inserted: the
// message is not yet synced, its entry not yet named and no 250 sent, so a crash meanwhile
// leaves only an unfinished pair, as one during DATA does, and the commit's sync covers the
// new text. A name server that cannot answer gives temperror, as does every lookup after the
// first 30 seconds of the check; a check never fails a message. The worker holds the whole
// text (twice, while it writes it again), so a message above kCheckedTextLimit is stored
// unchecked, without the field, and logged: with MAXSIZE=0 nothing else bounds it.
// Loopback peers are told apart by peer_is_loopback (relay.h), whose test knob makes chosen
// loopback addresses count as outside ones.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "server/state.h"

namespace korvo::server {

inline constexpr std::uint64_t kCheckedTextLimit = 64ull * 1024 * 1024;

// Whether this session's mail gets verdicts.
bool mail_is_checked(const SmtpSession& s);

// The name a HELO or EHLO line gives ("" when none).
std::string greeting_name(std::string_view line);

struct VerdictOutcome {
    bool ok = true;              // false: the body file could not be read or written again
    bool refused = false;        // DMARCREJECT and the From domain's p=reject failed
    std::string refused_domain;  // that From domain
};

// Checks the message of the slot's transaction (its body flushed, the session in the sync step)
// and writes its field; done runs on the loop's thread. The session's body file stays open
// and untouched by the loop until then.
void check_message(int slot, std::function<void(const VerdictOutcome&)> done);

}  // namespace korvo::server
