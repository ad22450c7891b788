// Entry point of the GUI back end (FLTK): select_backend() asks for it when a display is there.
#pragma once

#include <memory>

namespace plat {

class Backend;
// Returns nullptr when no GUI back end can be made (no display, FLTK cannot open it).
std::unique_ptr<Backend> make_gui_backend();

}  // namespace plat

// The same, as the module's C entry (platform/gui_module.h).
extern "C" plat::Backend* korvo_make_gui_backend();
