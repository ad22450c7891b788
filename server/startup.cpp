// Start-up failures of korvod and the stop-signal line (see startup.h).
#include "server/startup.h"

#include <array>
#include <cctype>
#include <cstring>

#include "common/log.h"
#include "platform/event.h"
#include "platform/ui.h"
#include "server/state.h"
#include "server/texts.h"
#include "server/window.h"

namespace korvo::server {
namespace {

// Checks the configured listening address and decides what a listener failure leads to.
// listen_address stands apart and turns the LISTEN text into an address or a refusal.
// listener_started and the first listener_failed both clear g_starting, and after either one a
// failure is logged and nothing more.
constexpr int kDottedParts = 4;
constexpr int kPartDigits = 3;

bool g_starting = true;

}  // namespace

std::optional<std::uint32_t> listen_address(const std::string& value) {
    if (value.empty()) return 0u;
    std::array<unsigned char, kDottedParts> bytes{};
    std::size_t at = 0;
    for (int part = 0; part < kDottedParts; ++part) {
        if (part > 0) {
            if (at >= value.size() || value[at] != '.') return std::nullopt;
            ++at;
        }
        std::size_t digits = 0;
        unsigned number = 0;
        // Reading stops after a fourth digit, enough for the check below to refuse 1234, and
        // number stays at 9999 or less, so it cannot overflow.
        while (at < value.size() && std::isdigit(static_cast<unsigned char>(value[at])) &&
               digits < kPartDigits + 1) {
            number = number * 10 + static_cast<unsigned>(value[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || digits > kPartDigits || number > 255) return std::nullopt;
        bytes[static_cast<std::size_t>(part)] = static_cast<unsigned char>(number);
    }
    if (at != value.size()) return std::nullopt;
    std::uint32_t network_order = 0;  // the bytes as they go on the wire
    std::memcpy(&network_order, bytes.data(), bytes.size());
    return network_order;
}

void listener_started() {
    g_starting = false;
}

void listener_failed(ExitStatus status, const std::string& text) {
    log_line(server_state.main_window, logfmt::kStartFailed, text.c_str());
    if (!g_starting) return;
    // Cleared before the user is told, so a failure that arrives while the message box is open is
    // only logged.
    g_starting = false;
    if (plat::gui_active()) {
        note_failure(status);
        plat::message_box(server_state.main_window, text, kWindowTitle, plat::MB_ICONSTOP);
    } else {
        report_failure(status, text);
    }
    plat::post_message(server_state.main_window, plat::WM_CLOSE, 0, 0);
}

}  // namespace korvo::server
