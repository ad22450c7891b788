// The Options dialog of the server (DLG_OPTIONS, WS_OPTIONSMSGPROC): shows the settings in
// force and, on SAVE, writes every value to KORVO.INI and into server_settings at once.
// Cancel and the close box change nothing. A failed INI write is not noticed; the running
// values change anyway. Runs a nested loop (the server keeps serving meanwhile); the
// procedure may be entered again only for another dialog.
#include <cstdint>
#include <string>

#include "common/config.h"
#include "platform/event.h"
#include "platform/ui.h"
#include "server/dialogs.h"
#include "server/state.h"

namespace korvo::server {
namespace {

constexpr int kIdTimer = 5801;
constexpr int kIdDirect = 5802;
constexpr int kIdGate = 5803;
constexpr int kIdVerbose = 5804;
constexpr int kIdDebug = 5805;
constexpr int kIdAcceptAny = 1000;
constexpr int kIdFilter = 1001;
constexpr int kIdRemoteLists = 1002;
constexpr int kIdDeliverImmediate = 1011;
constexpr int kIdQueueAll = 1013;

constexpr int kGateReadSize = 79;  // up to 78 characters
constexpr int kTimerDefault = 30;
constexpr int kTimerUnset = 32000;  // no usable number: queue runs practically never
constexpr int kTimerMinimum = 3;

const char* flag(bool on) {
    return on ? "1" : "0";
}

// The field read as an unsigned 16-bit number: 0 when it holds anything but digits (blanks
// around them aside) or a value above 65535.
unsigned read_unsigned_field(plat::HWND dlg, int id) {
    std::string text = plat::get_dlg_item_text(dlg, id);
    std::size_t begin = text.find_first_not_of(" \t");
    std::size_t end = text.find_last_not_of(" \t");
    if (begin == std::string::npos) return 0;
    unsigned value = 0;
    for (std::size_t i = begin; i <= end; ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
        if (value > 0xFFFF) return 0;
    }
    return value;
}

void init_dialog(plat::HWND dlg) {
    ServerSettings& s = server_settings;
    s.queue_interval = static_cast<std::int16_t>(ini_int("_SMTP", "TIMER", kTimerDefault));
    plat::set_dlg_item_text(dlg, kIdTimer,
                            std::to_string(static_cast<std::uint16_t>(s.queue_interval)));
    plat::check_dlg_button(dlg, kIdDirect, ini_int("_SMTP", "DIRECT", 1) != 0);
    plat::set_dlg_item_text(dlg, kIdGate, ini_string("_SMTP", "GATE", "", kGateReadSize));
    plat::check_dlg_button(dlg, kIdVerbose, s.verbose_mode);
    plat::check_dlg_button(dlg, kIdDebug, s.debug_mode);
    plat::check_dlg_button(dlg, kIdFilter, s.console_filter);
    plat::check_dlg_button(dlg, kIdAcceptAny, s.accept_any);
    plat::check_dlg_button(dlg, kIdRemoteLists, s.remote_lists);
    int queue_mail = (s.queue_mail >= 0 && s.queue_mail <= 2) ? s.queue_mail : 1;
    plat::check_radio_button(dlg, kIdDeliverImmediate, kIdQueueAll,
                             kIdDeliverImmediate + queue_mail);
}

void save(plat::HWND dlg) {
    ServerSettings& s = server_settings;
    auto minutes = static_cast<std::int16_t>(read_unsigned_field(dlg, kIdTimer));
    int interval = minutes;
    if (minutes < 1)
        interval = kTimerUnset;
    else if (minutes < kTimerMinimum)
        interval = kTimerMinimum;
    s.queue_interval = interval;
    ini_write("_SMTP", "TIMER", std::to_string(interval).c_str());

    ini_write("_SMTP", "DIRECT", flag(plat::is_dlg_button_checked(dlg, kIdDirect)));

    std::string gate = plat::get_dlg_item_text(dlg, kIdGate);
    if (gate.size() > kGateReadSize - 1) gate.resize(kGateReadSize - 1);
    ini_write("_SMTP", "GATE", gate.empty() ? nullptr : gate.c_str());

    s.accept_any = plat::is_dlg_button_checked(dlg, kIdAcceptAny);
    ini_write("_SMTP", "ACCEPTANY", flag(s.accept_any));
    s.remote_lists = plat::is_dlg_button_checked(dlg, kIdRemoteLists);
    ini_write("_SMTP", "REMOTELISTS", flag(s.remote_lists));
    s.debug_mode = plat::is_dlg_button_checked(dlg, kIdDebug);
    ini_write("_GLOBAL", "DEBUG", flag(s.debug_mode));
    s.verbose_mode = plat::is_dlg_button_checked(dlg, kIdVerbose);
    ini_write("_GLOBAL", "VERBOSE", flag(s.verbose_mode));
    s.console_filter = plat::is_dlg_button_checked(dlg, kIdFilter);
    ini_write("_SMTP", "FILTER", flag(s.console_filter));
    apply_log_settings();

    if (plat::is_dlg_button_checked(dlg, kIdDeliverImmediate))
        s.queue_mail = 0;
    else if (plat::is_dlg_button_checked(dlg, kIdQueueAll))
        s.queue_mail = 2;
    else
        s.queue_mail = 1;
    ini_write("_SMTP", "QUEUEMAIL", std::to_string(s.queue_mail).c_str());
}

}  // namespace

plat::LRESULT WS_OPTIONSMSGPROC(plat::HWND dlg, plat::UINT msg, plat::WPARAM wp, plat::LPARAM) {
    switch (msg) {
        case plat::WM_INITDIALOG:
            init_dialog(dlg);
            return 1;
        case plat::WM_CLOSE:
            plat::post_message(dlg, plat::WM_COMMAND, plat::IDCANCEL, 0);
            return 1;
        case plat::WM_COMMAND:
            switch (plat::loword(wp)) {
                case plat::IDOK:
                    save(dlg);
                    plat::end_dialog(dlg, 1);
                    return 1;
                case plat::IDCANCEL:
                    plat::end_dialog(dlg, 0);
                    return 1;
                default:
                    return 1;
            }
        default:
            return 0;
    }
}

int run_options_dialog(plat::HWND owner) {
    return plat::dialog_box(owner, "DLG_OPTIONS", WS_OPTIONSMSGPROC);
}

}  // namespace korvo::server
