// How many mailbox files a user's "-suffix" names may make. Anyone may address
// "alice-anything": without a bound each new name would be a new file in alice's directory.
// A new mailbox file is made only for a name of letters, digits, "-" and "_", and only while
// the user's directory holds fewer than [_GLOBAL] MAXMAILBOXES (default 32) of them besides
// the main mailbox; otherwise the message goes to the main mailbox, so nothing is lost.
// Mailbox files that exist are always used. Two deliveries making new names at once may
// pass the bound by one each.
#pragma once

#include <string>
#include <string_view>

namespace korvo {

// Whether a delivery may make the mailbox file `mailbox` (a name without ".mbx") in the
// user directory (a DOS path).
bool may_create_mailbox(const std::string& user_dir, std::string_view mailbox);

}  // namespace korvo
