// Local delivery: appends a message to a user's mailbox file under the mailbox's lock, then
// posts the new-mail signal to a running mail reader.
#pragma once

#include <string_view>

namespace korvo {

inline constexpr int kLocalUserLimit = 38;
inline constexpr unsigned kNewMailCommand = 11111;

enum local_result {
    local_failed = 0,
    local_delivered = 1,
    local_lock_busy = -1,
    local_try_later = -2,
};

// local_delivered once the message is on disk; local_lock_busy when the mailbox lock could
// not be had, local_try_later when the body could not be read or the mailbox not written,
// synced or opened for a passing reason (full disk, I/O error): the recipient stays for the
// next run. local_failed for an unknown user or a mailbox name that cannot be used.
int deliver_local(std::string_view body_path, std::string_view sender, std::string_view name);

}  // namespace korvo
