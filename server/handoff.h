// The hand-off of saved messages to the delivery agent. While fewer than kAgentsAtOnce agents
// started this way are running, a saved message goes over at once as "KORVOD1 <entry>". When
// that many are busy, entries wait here, and the next agent to start takes every waiting
// entry (at most kEntriesPerAgent) as "korvod1 --entries ENTRY ...": under load one process
// delivers many messages instead of each message starting its own. Waiting loses nothing: the
// entries are committed in the spool before they are handed over, and what still waits when
// korvod ends is started then; a failed start leaves the entries to the next queue run.
// Starts happen on a thread of their own; the loop's thread only queues the path.
#pragma once

#include <cstddef>
#include <string>

namespace korvo::server {

inline constexpr std::size_t kAgentsAtOnce = 4;
inline constexpr std::size_t kEntriesPerAgent = 64;

void hand_off_entry(std::string queue_entry_path);

}  // namespace korvo::server
