// Mailbox names: the part of a local name after its first "-" (or, without one, its first
// "=") names a mailbox file in the user's directory. A mailbox name that is empty, starts
// with ".", or holds a path separator ("\", "/", ":") or a control character names no
// mailbox: such a recipient is an unknown user, in the server and in local delivery alike.
// Pure; no I/O.
#pragma once

#include <string_view>

namespace korvo {

// Whether the mailbox name may name a mailbox file.
bool is_valid_mailbox_name(std::string_view mailbox);
// Whether the local name's mailbox part is valid; true for a name without one (the main
// mailbox).
bool has_valid_mailbox(std::string_view local_name);

}  // namespace korvo
