// Maildir delivery: a mailbox whose path ends in "/" is a Maildir, a directory with tmp/, new/
// and cur/ that readers take messages from one file each. A message is written to tmp/ under a
// name no other delivery can pick (time, microseconds, process, a counter and this host's
// name), synced, and linked into new/ under the same name, whose directory is then synced: a
// reader sees it whole or not at all, once, and no lock is needed. The message carries its
// envelope sender as a Return-Path header in place of the mbox separator line. The Maildir and
// its three folders are made (0700) when missing, under a directory that must exist; a name on
// the way that is a symbolic link is refused. Failures are logged here with their reason.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvo {

// Whether a mailbox path names a Maildir (it ends in "/" or "\").
bool is_maildir(std::string_view path);

enum class MaildirResult { delivered, try_later, failed };

// text: the message as it is stored, LF line ends, the last line ended. owner: the account a
// root delivery gives the new file (and folders) to. before_link, when given, is told the
// message's file name right before the file appears in new/.
MaildirResult deliver_to_maildir(const std::string& dos_path, std::string_view sender,
                                 std::string_view text,
                                 const std::optional<std::pair<uid_t, gid_t>>& owner,
                                 const std::function<void(std::string_view)>& before_link = {});
// Whether the Maildir holds the message of that file name, in new/ or (taken by a reader, with
// its flags after ":") in cur/.
bool maildir_holds(const std::string& dos_path, std::string_view name);

}  // namespace korvo
