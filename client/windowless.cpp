// korvo1 without a display (see windowless.h).
#include "client/windowless.h"

#include <array>
#include <string>

#include "common/exit_status.h"

namespace korvo::client {
namespace {

bool g_windowless = false;

// The forms that a user may type without their trailing blank.
constexpr std::array<std::string_view, 2> kBareForms = {"-qr", "-sq"};

}  // namespace

bool windowless() {
    return g_windowless;
}

void set_windowless(bool on) {
    g_windowless = on;
}

CommandChoice choose_windowless_command(std::string_view line) {
    CommandChoice choice = choose_command(line);
    const bool nothing_else = choice.command == 0 || choice.command == kCmdProcessPath;
    if (!nothing_else) return choice;
    for (std::string_view form : kBareForms)
        if (line.ends_with(form)) return choose_command(std::string(line) + " ");
    return choice;
}

bool refuse_without_display(const char* what) {
    if (!g_windowless) return false;
    report_failure(kExitUsage, std::string(what) + " needs a display (see korvo1 --help)");
    return true;
}

}  // namespace korvo::client
