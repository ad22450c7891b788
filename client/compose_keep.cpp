// What keeps a written message from being lost in the compose window: the body holds as
// much text as the server takes in one message (MAXSIZE), a paste or an included file that
// would not fit is refused whole with a message instead of being cut short, and closing a
// window whose fields differ from what it opened with asks first ("Discard this message?",
// No by default and on Escape). Single thread.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/attachments.h"
#include "client/compose_window.h"
#include "client/state.h"
#include "common/config.h"
#include "platform/ui.h"

namespace korvo::client {
namespace {

constexpr const char* kDiscardQuestion = "Discard this message?";
constexpr const char* kTooLongText =
    "The text does not fit in the message, which holds at most %d characters; nothing was "
    "added.";
constexpr int kMaxSizeReadSize = 24;

// The fields the question looks at, and what they held when the window was filled.
constexpr int kKeptFields[] = {kIdTo, kIdCc, kIdBcc, kIdSubject, kIdBody};
std::string opened_with[std::size(kKeptFields)];

}  // namespace

int body_text_limit() {
    // The server's MAXSIZE in [_SMTP]: 0 takes any size; no value, the server's default.
    std::string value = ini_string("_SMTP", "MAXSIZE", "", kMaxSizeReadSize);
    char* end = nullptr;
    unsigned long long size = std::strtoull(value.c_str(), &end, 10);
    if (value.empty() || end == value.c_str() || *end != '\0') return kDefaultBodyLimit;
    if (size == 0 || size > static_cast<unsigned long long>(INT_MAX)) return INT_MAX;
    return static_cast<int>(size);
}

void report_text_too_long(plat::HWND owner) {
    char text[160];
    std::snprintf(text, sizeof text, kTooLongText, body_text_limit());
    plat::message_box(owner, text, kMainTitle, plat::MB_OK | plat::MB_ICONEXCLAMATION);
}

void remember_compose_fields(plat::HWND compose) {
    for (std::size_t i = 0; i < std::size(kKeptFields); ++i)
        opened_with[i] = plat::get_dlg_item_text(compose, kKeptFields[i]);
}

bool discard_confirmed(plat::HWND compose) {
    bool changed = attachment_count != 0;
    for (std::size_t i = 0; i < std::size(kKeptFields) && !changed; ++i)
        changed = plat::get_dlg_item_text(compose, kKeptFields[i]) != opened_with[i];
    if (!changed) return true;
    return plat::message_box(compose, kDiscardQuestion, kComposeTitle,
                             plat::MB_YESNO | plat::MB_ICONQUESTION | plat::MB_DEFBUTTON2) ==
           plat::IDYES;
}

}  // namespace korvo::client
