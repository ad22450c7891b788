// The mailbox name rule (see mailbox_name.h).
#include "common/mailbox_name.h"

namespace korvo {

namespace {

bool is_control(char c) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for controls without the
    // cast.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

}  // namespace

bool is_valid_mailbox_name(std::string_view mailbox) {
    // The empty test comes first because front() needs a character.
    if (mailbox.empty() || mailbox.front() == '.') return false;
    for (char c : mailbox) {
        if (c == '\\' || c == '/' || c == ':' || is_control(c)) return false;
    }
    return true;
}

bool has_valid_mailbox(std::string_view local_name) {
    auto at = local_name.find('-');
    // With "a=b-c" the "-" wins, so only "c" is checked.
    if (at == std::string_view::npos) at = local_name.find('=');
    // "user-" yields an empty mailbox and is refused.
    return at == std::string_view::npos || is_valid_mailbox_name(local_name.substr(at + 1));
}

}  // namespace korvo
