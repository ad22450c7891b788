// Loads the window back end, which lives in a module of its own (korvo-gui.so) so that a
// program run without a display never loads FLTK and the X libraries. The module is looked
// for in lib/korvo beside the executable's bin directory (build and install trees alike);
// KORVO_GUI_MODULE names another file. A module that cannot be loaded leaves the program
// windowless: one line on standard error says why. Loaded at most once and never unloaded.
// Loop thread only.
#include "platform/gui_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/backend.h"

namespace plat {
namespace {

constexpr const char* kModuleFile = "korvo-gui.so";
constexpr const char* kEntryName = "korvo_make_gui_backend";

std::string module_path() {
    if (const char* named = std::getenv("KORVO_GUI_MODULE"); named && *named) return named;
    std::string exe(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    if (n <= 0) return kModuleFile;
    exe.resize(static_cast<std::size_t>(n));
    std::size_t slash = exe.rfind('/');
    std::string bin = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
    return bin + "/../lib/korvo/" + kModuleFile;
}

}  // namespace

std::unique_ptr<Backend> load_gui_backend() {
    static GuiEntry entry = nullptr;
    if (!entry) {
        std::string path = module_path();
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            std::fprintf(stderr,
                         "cannot load the window back end %s: %s; running without windows\n",
                         path.c_str(), ::dlerror());
            return nullptr;
        }
        entry = reinterpret_cast<GuiEntry>(::dlsym(handle, kEntryName));
        if (!entry) {
            std::fprintf(stderr, "%s has no entry %s; running without windows\n", path.c_str(),
                         kEntryName);
            return nullptr;
        }
    }
    return std::unique_ptr<Backend>(entry());
}

}  // namespace plat
