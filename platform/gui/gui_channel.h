// The control channel of the GUI back end, for tests under a virtual display: when the
// environment names KORVO_GUI_CONTROL (a path), the program listens there on a Unix stream
// socket (mode 0600) and reads one command a line from the loop, so the real widgets are
// driven in-process while dialogs and nested loops run. Queries ("windows", "dialog") answer
// with one line of JSON; actions ("menu 1090", "click 1", "set 5801 15", "select 1003 0",
// "key Escape", "scroll 1", "drop /tmp/a", "answer 1", "sysmenu 102", "restore") answer "ok" at
// once and run on the next loop round, so an action that opens a modal dialog never blocks the
// channel. Without the variable nothing listens. Loop thread only.
#pragma once

#include <string>

namespace plat::gui {

void start_control_channel();
// One command line; returns the reply line (without its line feed).
std::string run_channel_command(const std::string& line);

}  // namespace plat::gui
