// The client's command line: which job a command line asks for (the table of forms, tested
// in order by substring search), and the parser of the "-t -c -b -s -f -i -u -r" options
// that fills message_fields. Reports failure by message box (unknown option); never throws.
// Not re-entrant (fills the program-wide message_fields).
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

namespace korvo::client {

// Window commands of the main window.
inline constexpr plat::UINT kCmdLogon = 217;
inline constexpr plat::UINT kCmdAbout = 1500;
inline constexpr plat::UINT kCmdProcessAll = 1510;
inline constexpr plat::UINT kCmdShowQueues = 1520;
inline constexpr plat::UINT kCmdOptions = 1550;
inline constexpr plat::UINT kCmdExit = 1600;
inline constexpr plat::UINT kCmdProcessPath = 8001;
inline constexpr plat::UINT kCmdProcessNumber = 8002;
inline constexpr plat::UINT kCmdProcessOne = 8003;
inline constexpr plat::UINT kCmdCreateMessage = 8004;
inline constexpr plat::UINT kCmdCompose = 8731;
inline constexpr plat::UINT kCmdSendFile = 8732;

// A command line of this many characters or fewer starts the interactive mode.
inline constexpr std::size_t kInteractiveLimit = 3;

enum class ShowRule {
    as_asked,          // interactive mode
    min_no_activate,   // "-qr " and a queue entry path
    minimised_unless,  // minimised unless DEBUG is 1 or minimised-no-activate was asked
};

struct CommandChoice {
    plat::UINT command = 0;  // 0: interactive mode (logon, then the message loop)
    bool with_text = false;  // the command line goes with the command
    bool exit_after_run = false;
    bool command_mode = false;
    ShowRule show = ShowRule::as_asked;
};

// The command line of the program: the arguments joined by single blanks. With several
// arguments, one that holds a blank or a "-" after its first character is wrapped in double
// quotes, so a value such as "Hello world" or /home/me/my-notes.txt stays one value; a
// single argument (a queue entry path) is taken as it is.
std::string client_command_line(int argc, char** argv);

CommandChoice choose_command(std::string_view line);
// The show command of the main window for a choice.
int show_command_for(const CommandChoice& choice, int asked, bool debug);

// Fills message_fields (and possibly user_id) from a command line.
void parse_send_arguments(std::string_view text);

// Reduces an address field to its bare addresses and returns its new length.
std::size_t strip_address(std::string& text);

}  // namespace korvo::client
