// The main window procedure of the client: window commands from the menu, from the command
// line and from the message assembly, the reply timer of the delivery engine, and closing.
// Each command runs to its end inside the procedure; the engine's blocking calls keep
// dispatching, so timer ticks (and user commands) can arrive meanwhile.
#include "client/main_window.h"

#include <cstdio>
#include <string>

#include "client/assembly.h"
#include "client/command_line.h"
#include "client/queues.h"
#include "client/state.h"
#include "client/windowless.h"
#include "client/windows.h"
#include "common/config.h"
#include "common/console.h"
#include "common/exit_status.h"
#include "common/frame.h"
#include "common/log.h"
#include "common/net.h"
#include "delivery/engine.h"
#include "delivery/queue_runner.h"
#include "platform/event.h"
#include "platform/ui.h"

namespace korvo::client {
namespace {

// Turns window messages into client work: WNDPROC sets up the configuration on creation and passes
// WM_COMMAND to on_command, which runs the job or opens the dialog. Commands with text carry a
// pointer to a std::string in lParam, so that string must live until the message has been handled;
// a null pointer reads as empty text. Jobs from the command line end the program by closing the
// main window, which leads through WM_CLOSE and WM_DESTROY to the quit message.
const std::string& text_param(plat::LPARAM lp) {
    static const std::string empty;
    const auto* text = reinterpret_cast<const std::string*>(lp);
    return text != nullptr ? *text : empty;
}

// Runs one queue entry; a command-line job ends the program when it is done.
void process_entry(const std::string& path) {
    process_queue_entry(path);
    // In command mode there is no further work after this entry; in interactive use the window
    // stays open.
    if (client_state.command_mode) close_main_window();
}

std::string entry_of_number(std::uint16_t number) {
    // The number becomes four hexadecimal digits, so 26 gives "\QHDR001A.GSC". That is 13
    // characters and the closing zero, which fits the 16 bytes; a 16-bit number cannot need more
    // digits.
    char name[16];
    std::snprintf(name, sizeof name, "\\QHDR%04X.GSC", static_cast<unsigned>(number));
    return mail_config.spool_dir + name;
}

// The -f or -i text from a stream, taken into a temporary file before anything reads it;
// false when the stream could not be read, which the user is told and which ends the job.
bool streamed_text_taken() {
    std::string& path = message_fields.include_path;
    if (path.empty() || take_streamed_text(path)) return true;
    report_send_failure(client_state.main_window, "reading " + path);
    if (client_state.command_mode) close_main_window();
    return false;
}

void process_one(plat::HWND hwnd) {
    if (engine.network_absent) {
        plat::message_box(hwnd, "No network loaded.", "KORVO", plat::MB_OK);
        return;
    }
    // Cancel skips the run. The entry is run directly and not through process_entry, so this
    // command does not close the window afterwards.
    if (input_prompt(hwnd, "Enter filename:")) process_queue_entry(client_state.last_input);
}

void on_command(plat::HWND hwnd, plat::UINT command, plat::LPARAM lp) {
    switch (command) {
        case kCmdLogon:
            logon_dialog(hwnd);
            break;
        case kCmdAbout:
            show_about_box(hwnd);
            break;
        case kCmdProcessAll:
            if (process_all_queues(hwnd) == 0) log_text(hwnd, kEmptyQueueText);
            if (client_state.exit_after_run) close_main_window();
            break;
        case kCmdShowQueues:
            if (list_queues(hwnd) == 0) log_text(hwnd, kEmptyQueueText);
            if (windowless()) close_main_window();  // nothing more to show without a display
            break;
        case kCmdOptions:
            options_dialog(hwnd);
            break;
        case kCmdExit:
            close_main_window();
            break;
        case kCmdProcessPath:
            process_entry(text_param(lp));
            break;
        case kCmdProcessNumber:
            process_entry(entry_of_number(plat::loword(static_cast<std::uintptr_t>(lp))));
            break;
        case kCmdProcessOne:
            process_one(hwnd);
            break;
        case kCmdCreateMessage:
            open_compose_window(hwnd);
            break;
        case kCmdCompose:
            parse_send_arguments(text_param(lp));
            if (!streamed_text_taken()) break;
            open_compose_window(hwnd);
            break;
        case kCmdSendFile:
            parse_send_arguments(text_param(lp));
            if (!streamed_text_taken()) break;
            if (!message_fields.to.empty())
                send_file(message_fields.include_path);
            else if (windowless()) {
                report_failure(kExitUsage, "no recipient: name one with -t");
                close_main_window();
            } else
                open_compose_window(hwnd);
            break;
        default:
            break;
    }
}

// WM_CLOSE and WM_DESTROY both end the SMTP connection and drop the console lines.
void close_down(plat::HWND hwnd) {
    // -1 stands for no open connection. Closing the window runs this function twice, since
    // destroy_window leads to WM_DESTROY, so the result of net_close is kept for the second check.
    if (engine.open_socket != -1) engine.open_socket = net_close(hwnd, engine.open_socket);
    console_clear();
}

}  // namespace

plat::LRESULT WNDPROC(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wp, plat::LPARAM lp) {
    switch (msg) {
        case plat::WM_CREATE:
            // The handle is stored first, while create_window is still running, so that the
            // loading steps below already find the main window.
            client_state.main_window = hwnd;
            plat::set_main_window(hwnd);
            load_config(hwnd, kProgramTag);
            // The program settings hold the user id that names the user's INI section, so they are
            // read before the user settings.
            read_program_settings();
            read_user_settings();
            return 0;
        case plat::WM_COMMAND:
            on_command(hwnd, plat::loword(wp), lp);
            return 0;
        case plat::WM_PAINT:
            console_paint(hwnd);
            return 0;
        case plat::WM_VSCROLL:
            console_scroll(hwnd, plat::loword(wp), plat::hiword(wp));
            return 0;
        case plat::WM_SETCURSOR:
            plat::set_cursor(engine.busy_count > 0 ? plat::Cursor::wait : plat::Cursor::arrow);
            // 1 tells the system that the cursor is set; otherwise it would put the default one
            // back.
            return 1;
        case plat::WM_TIMER:
            if (wp == kReplyTimerId) reply_timer_tick(hwnd);
            return 0;
        case plat::WM_CLOSE:
            close_down(hwnd);
            plat::destroy_window(hwnd);
            return 0;
        case plat::WM_DESTROY:
            close_down(hwnd);
            // The handle is cleared only if it still names this window.
            if (client_state.main_window == hwnd) client_state.main_window = 0;
            // The 0 arrives as wParam of the quit message, and client_main passes it through
            // exit_status, where a failed job can still give another code.
            plat::post_quit_message(0);
            return 0;
        default:
            return plat::def_window_proc(hwnd, msg, wp, lp);
    }
}

}  // namespace korvo::client
