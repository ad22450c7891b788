// Start-up and end of the client: sockets, window class, main window, the job of the command
// line, the message loop, and the clean-up of sockets, console, locks and class. Start-up
// failures are shown in a message box and end the program with their code; a job that
// failed ends with the status of common/exit_status.h.
// Runs once per process.
#include <string>

#include "client/command_line.h"
#include "client/main_window.h"
#include "client/state.h"
#include "client/windowless.h"
#include "common/config.h"
#include "common/config_keys.h"
#include "common/console.h"
#include "common/exit_status.h"
#include "common/frame.h"
#include "common/host.h"
#include "common/lock.h"
#include "common/net.h"
#include "delivery/engine.h"
#include "platform/event.h"
#include "platform/resources.h"
#include "platform/ui.h"
#include "resources/resources.h"

namespace korvo::client {
namespace {

constexpr int kWindowCreationFailed = 2;

void clean_up() {
    if (client_state.winsock_started) net_cleanup();
    client_state.winsock_started = false;
    console_clear();
    lock_release(0);
    release_main_class();
}

}  // namespace

void dispatch_command_line(plat::HWND main_window, const std::string& line, int show) {
    set_windowless(!plat::gui_active());
    CommandChoice choice = windowless() ? choose_windowless_command(line) : choose_command(line);
    set_command_mode_failures(choice.command != 0);
    if (choice.command == 0) {
        if (refuse_without_display("the logon dialog")) return close_main_window();
        plat::show_window(main_window, show);
        plat::send_message(main_window, plat::WM_COMMAND, kCmdLogon, 0);
        return;
    }
    if (choice.command == kCmdProcessPath && line.front() == '-') {
        // A queue entry is a path; a word beginning with "-" is an option we do not know.
        report_failure(kExitUsage, "unknown option \"" + line.substr(0, line.find(' ')) +
                                       "\" (see korvo1 --help)");
        return close_main_window();
    }
    if (!spool_directory_usable()) {  // every job reads or writes the spool
        report_failure(kExitConfig, spool_directory_fault());
        return close_main_window();
    }
    if (const std::string bad = first_fatal_config(kReadByClient); !bad.empty()) {
        report_failure(kExitConfig, bad);
        return close_main_window();
    }
    if (choice.command == kCmdCreateMessage && refuse_without_display("a new message window"))
        return close_main_window();
    if (choice.command == kCmdCompose && refuse_without_display("the message window"))
        return close_main_window();
    // Windowless, the queue listing is the job's output.
    if (choice.command == kCmdShowQueues && windowless()) console_echo_to_stdout(true);
    set_command_mode(choice.command_mode);
    client_state.exit_after_run = choice.exit_after_run;
    client_state.command_text = line;
    plat::LPARAM param =
        choice.with_text ? reinterpret_cast<plat::LPARAM>(&client_state.command_text) : 0;
    plat::post_message(main_window, plat::WM_COMMAND, choice.command, param);
    plat::show_window(main_window, show_command_for(choice, show, program_settings.debug_mode));
}

int client_main(int argc, char** argv) {
    set_program_name("korvo1");
    plat::select_backend();
    // Stop signals are taken from the start; they close the main window once it exists.
    plat::set_main_window(0);
    plat::set_resources(&client_resources());
    std::string line = client_command_line(argc, argv);
    const int show = plat::SW_SHOWNORMAL;

    int error = net_startup();
    if (error != 0) {
        plat::message_box(0, winsock_error_text(error), "WSAStartup",
                          plat::MB_OK | plat::MB_ICONEXCLAMATION);
        engine.network_absent = true;
    } else {
        client_state.winsock_started = true;
        engine.network_absent = false;
    }

    int registered = register_main_class();
    if (registered != 0) {
        if (client_state.winsock_started) net_cleanup();
        plat::message_box(0, "Error registering class.", "",
                          plat::MB_OK | plat::MB_ICONEXCLAMATION);
        return registered;
    }

    plat::BaseUnits units = plat::dialog_base_units();
    plat::WindowSpec desc;
    desc.class_name = kMainClass;
    desc.title = kMainTitle;
    desc.proc = WNDPROC;
    desc.x = 40 * units.x / 4;
    desc.y = 20 * units.y / 8;
    desc.width = 250 * units.x / 4;
    desc.height = 180 * units.y / 8;
    desc.menu = "MAINMENU";
    plat::HWND main_window = plat::create_window(desc);
    if (main_window == 0) {
        if (client_state.winsock_started) net_cleanup();
        plat::message_box(0, "Window creation failed.", "", plat::MB_OK);
        return kWindowCreationFailed;
    }
    plat::set_main_window(main_window);
    set_command_mode(false);
    resolve_local_host(engine.network_absent);

    dispatch_command_line(main_window, line, show);

    plat::MSG msg;
    while (plat::get_message(msg))
        plat::dispatch_message(msg);
    clean_up();
    log_stop_signal();
    return exit_status(static_cast<int>(msg.wParam));
}

}  // namespace korvo::client
