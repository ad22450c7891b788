// Message boxes of the GUI back end: the caption (or "Error" when none is given, as the
// system did), the text, the icon of the style (stop, question, exclamation, information)
// and its set of buttons; Enter picks the default button, Escape or the close box Cancel
// (or the only button). Runs the layer's nested loop, so sockets and timers stay served.
// Returns the IDOK/IDYES... of the button pressed. Loop thread only; re-entrant.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

namespace plat::gui {

int run_message_box(HWND owner, const std::string& text, const std::string& caption, UINT style);
// The buttons of a style in order, and which one Enter presses (tests check the table).
std::vector<int> message_box_buttons(UINT style);
int message_box_default(UINT style);

// The box open right now, for the control channel: its text, or "" when none is open.
std::string open_message_box_text();
// Presses a button of the open box (its IDOK/IDYES... value); false when none is open.
bool answer_open_message_box(int answer);

}  // namespace plat::gui
