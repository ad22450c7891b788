// Whose addresses a user who logged in may send as on the submission port: the user's
// MAILADDR, the user's own name at this host (with any "-mailbox" suffix), and the names at
// this host of aliases whose value names the user. Anything else is another person's
// address. Compared without case; nothing is looked up on the network.
#pragma once

#include <string>
#include <string_view>

namespace korvo::server {

// The address of a MAIL FROM line, between its "<" and ">" ("" when there is none).
std::string reverse_path(std::string_view mail_line);
bool sender_owned(const std::string& user, std::string_view address);

}  // namespace korvo::server
