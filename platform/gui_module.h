// The window back end as a loadable module: select_backend() asks for it only when a display
// is used. The module exports one C entry of type GuiEntry, named "korvo_make_gui_backend",
// which returns a new back end or nullptr when the display cannot be opened.
#pragma once

#include <memory>

namespace plat {

class Backend;
using GuiEntry = Backend* (*)();

// The back end of the module, or nullptr (module missing, or no display to open).
std::unique_ptr<Backend> load_gui_backend();

}  // namespace plat
