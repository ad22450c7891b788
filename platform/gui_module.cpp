// Loads the window back end, which lives in a module of its own (korvo-gui.so) so that a
// program run without a display never loads FLTK and the X libraries. The module is looked
// for in lib/korvo beside the executable's bin directory (build and install trees alike);
// KORVO_GUI_MODULE names another file. A module that cannot be loaded leaves the program
// windowless: one line on standard error says why. Loaded at most once and never unloaded.
// Loop thread only.
#include "platform/gui_module.h"

#include <cstdio>
#include <string>

#include "platform/backend.h"
#include "platform/module.h"

namespace plat {
namespace {

constexpr const char* kModuleFile = "korvo-gui.so";
constexpr const char* kEntryName = "korvo_make_gui_backend";

}  // namespace

std::unique_ptr<Backend> load_gui_backend() {
    static GuiEntry entry = nullptr;
    if (!entry) {
        const std::string path = module_path(kModuleFile, "KORVO_GUI_MODULE");
        std::string error;
        entry = reinterpret_cast<GuiEntry>(module_entry(path, kEntryName, error));
        if (!entry) {
            std::fprintf(stderr,
                         "cannot load the window back end %s: %s; running without windows\n",
                         path.c_str(), error.c_str());
            return nullptr;
        }
    }
    return std::unique_ptr<Backend>(entry());
}

}  // namespace plat
