// The "KORVO" window stand-in (see mail_reader.h).
#include "tests/support/mail_reader.h"

#include "platform/event.h"

namespace korvo_test {

// Creates a window whose procedure notes each WM_COMMAND and then passes every message on to the
// default procedure; commands arrive only while a test pumps.
MailReader::MailReader() {
    plat::WindowSpec desc;
    desc.class_name = "KORVO";
    desc.title = "mail reader stand-in";
    desc.proc = [this](plat::HWND hwnd, plat::UINT msg, plat::WPARAM wp, plat::LPARAM lp) {
        if (msg == plat::WM_COMMAND) commands_.emplace_back(wp, lp);
        return plat::def_window_proc(hwnd, msg, wp, lp);
    };
    window_ = plat::create_window(desc);
}

MailReader::~MailReader() {
    if (window_) plat::destroy_window(window_);
}

void MailReader::pump(int timeout_ms) {
    // Only the wait before the first message may last timeout_ms.
    while (plat::pump_once(timeout_ms))
        timeout_ms = 0;
}

}  // namespace korvo_test
