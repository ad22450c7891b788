// Opening our own modules (see module.h): dlopen with every symbol bound at once and kept
// local, so a module's libraries never stand in for the program's own.
#include "platform/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>

namespace plat {

std::string module_path(const char* file, const char* override_env) {
    if (const char* named = std::getenv(override_env); named && *named) return named;
    std::string exe(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
    if (n <= 0) return file;
    exe.resize(static_cast<std::size_t>(n));
    const std::size_t slash = exe.rfind('/');
    const std::string bin = slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
    return bin + "/../lib/korvo/" + file;
}

void* module_entry(const std::string& path, const char* entry, std::string& error) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        error = why ? why : "cannot be opened";
        return nullptr;
    }
    void* address = ::dlsym(handle, entry);
    if (!address) error = path + " has no entry " + entry;
    return address;
}

}  // namespace plat
