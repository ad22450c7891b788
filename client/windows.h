// The client's windows and dialogs as the main window calls them: the compose window, the
// logon, options and input dialogs (dialogs_*.cpp), and the attachments line of the compose
// window. The dialogs run modally through the window layer, so in the headless back end a
// test script answers them (plat::headless::push_dialog_script). Each returns 1 for OK, 0
// otherwise. Not re-entrant beyond what a modal dialog allows.
#pragma once

#include <functional>
#include <string>

#include "client/assembly.h"
#include "platform/types.h"

namespace korvo::client {

inline constexpr int kInputPromptControl = 5610;
inline constexpr int kInputTextControl = 5620;
inline constexpr std::size_t kInputTextLimit = 69;

// Opens the compose window filled from message_fields (or focuses the open one).
int open_compose_window(plat::HWND main_window);
// DLG_LOGON (command 217).
int logon_dialog(plat::HWND owner);
// DLG_OPTIONS (command 1550).
int options_dialog(plat::HWND owner);
// DLG_INPUT with the prompt and the text last entered (client_state.last_input).
int input_prompt(plat::HWND owner, const std::string& prompt);
// Shows the attachment list in the compose window's attachments line.
void refresh_attachment_line(plat::HWND compose_window);

// Without a compose window on screen (headless), a test may stand in for the user: the
// script fills the fields and returns true for Send, false for Cancel.
using ComposeScript = std::function<bool(compose_fields& fields)>;
void set_compose_script(ComposeScript script);

}  // namespace korvo::client
