// The loop host of the GUI back end: FLTK's own loop waits for the event layer's
// descriptors (Fl::add_fd) and its earliest timer (one Fl::add_timeout), so FLTK is the only
// dispatcher and nested FLTK loops (menus, the file chooser) keep sockets and timers served.
// Readiness is re-checked with poll() before it is handed on, so a descriptor that a handler
// of the same round closed or replaced is never given stale readiness; a descriptor closed
// behind the layer's back is dropped. Loop thread only.
#pragma once

#include "platform/backend.h"

namespace plat::gui {

LoopHost& fltk_loop_host();

}  // namespace plat::gui
