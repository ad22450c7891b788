// Which compose window a command opens: the real one (on a display, or headless when a test
// of the window asks for it), or, headless, a script standing in for the user. Without a
// script a compose window nobody can see is abandoned as if cancelled, so a command-line job
// never waits for it. The dialogs declared beside it live in dialogs_*.cpp.
// Not re-entrant beyond what a modal dialog allows.
#include "client/windows.h"

#include "client/attachments.h"
#include "client/compose_window.h"
#include "client/state.h"

namespace korvo::client {
namespace {

ComposeScript compose_script;

}  // namespace

void set_compose_script(ComposeScript script) {
    compose_script = std::move(script);
}

int open_compose_window(plat::HWND main_window) {
    if (compose_window_wanted()) return open_compose_ui(main_window);
    compose_fields fields;
    fields.to = message_fields.to;
    fields.cc = message_fields.cc;
    fields.bcc = message_fields.bcc;
    fields.subject = message_fields.subject;
    if (!message_fields.include_path.empty())
        read_include_text(main_window, message_fields.include_path, fields.body);
    if (compose_script && compose_script(fields)) {
        send_composed_message(fields);
        return 1;
    }
    clear_attachments();
    if (client_state.command_mode) close_main_window();
    return 1;
}

}  // namespace korvo::client
