// Placeholder until the FLTK back end lands: no GUI back end, so programs run headless.
#include "platform/gui/gui_backend.h"

#include "platform/backend.h"

namespace plat {

std::unique_ptr<Backend> make_gui_backend() { return nullptr; }

}  // namespace plat
