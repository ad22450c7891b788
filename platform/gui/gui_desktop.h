// What the desktop tells the GUI back end and what it tells the desktop: whether the window
// manager shows a window normal or minimised, the paths of files dropped on a window, and
// which windows are dialogs of another. Nothing fails (an unknown state is 0, an unreadable
// drop gives no paths, a window not shown is left alone). Loop thread only.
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
// Marks a shown window as a dialog of owner (a shown top-level window, or nullptr): the
// window manager keeps it above its owner and gives it no taskbar entry and no maximise
// button of its own.
void mark_as_dialog(Fl_Window* dialog, Fl_Window* owner);
// Puts an icon (32-bit RGBA pixels, as the icon images hold them) into a shown window's
// WM_HINTS as its one-bit icon pixmap and mask, for window managers that read no
// _NET_WM_ICON. The pixmaps are kept for the rest of the run, one pair per name.
void set_icon_pixmap(Fl_Window* w, const std::string& name, const unsigned char* rgba, int width,
                     int height);

}  // namespace plat::gui
