// The bound on a user's mailbox files (see mailbox_bound.h).
#include "delivery/mailbox_bound.h"

#include <filesystem>

#include "common/config_keys.h"
#include "platform/files.h"
#include "platform/text.h"

namespace korvo {

namespace {

// Decides whether a delivery may add a mailbox file to a user's directory. The name is checked
// first, so an empty name or one with a slash, blank or other odd character is refused without
// reading the directory; then the existing files are counted against the configured bound.
bool plain_name(std::string_view mailbox) {
    if (mailbox.empty()) return false;
    for (const char c : mailbox) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// The user's mailbox files other than the main one; stops counting at `enough`.
int mailbox_files(const std::string& user_dir, int enough) {
    // Through the error code an unreadable directory counts as holding no mailboxes instead of
    // throwing.
    std::error_code error;
    std::filesystem::directory_iterator it(plat::host_path(user_dir), error), end;
    int n = 0;
    for (; !error && it != end && n < enough; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 4 && plat::equal_nocase(name.substr(name.size() - 4), ".mbx") &&
            !plat::equal_nocase(name, "main.mbx"))
            ++n;
    }
    return n;
}

}  // namespace

bool may_create_mailbox(const std::string& user_dir, std::string_view mailbox) {
    if (!plain_name(mailbox)) return false;
    const int bound = config_int("_GLOBAL", "MAXMAILBOXES");
    // With a bound of 32, 31 files allow one more and 32 refuse; the count stops there, however
    // full the directory is.
    return mailbox_files(user_dir, bound) < bound;
}

}  // namespace korvo
