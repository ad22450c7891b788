// What the desktop tells the GUI back end: whether the window manager shows a window
// normal or minimised, and the paths of files dropped on a window. Pure reads; nothing
// fails (an unknown state is 0, an unreadable drop gives no paths). Loop thread only.
#pragma once

#include <string>
#include <vector>

class Fl_Window;

namespace plat::gui {

// The window manager's word on a shown window (ICCCM WM_STATE): 1 normal, 3 iconic, 0 when
// no window manager has set it (none runs, as on a virtual display).
long wm_state(Fl_Window* w);
// Paths from a drop's text: one per line, file:// URIs decoded, blank lines skipped.
std::vector<std::string> parse_dropped_paths(const std::string& text);

}  // namespace plat::gui
