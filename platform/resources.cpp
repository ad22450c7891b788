// The running program's resource set: dialog templates, menus, icons and strings, looked up
// by name (names compare without case, as resource names did) or string number.
// Lookups return nullptr (or "") when nothing matches or no set is installed. The set is
// owned by the program and must outlive its use; loop thread only.
#include "platform/resources.h"

#include <cctype>

namespace plat {
namespace {

const ResourceSet* g_resources = nullptr;

bool same_name(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

template <typename T>
const T* find_named(const std::vector<T>& list, const std::string& name) {
    for (const T& entry : list)
        if (same_name(entry.name, name)) return &entry;
    return nullptr;
}

}  // namespace

void set_resources(const ResourceSet* resources) {
    g_resources = resources;
}

const DialogTemplate* find_dialog_template(const std::string& name) {
    return g_resources ? find_named(g_resources->dialogs, name) : nullptr;
}

const MenuTemplate* find_menu_template(const std::string& name) {
    return g_resources ? find_named(g_resources->menus, name) : nullptr;
}

const IconTemplate* find_icon(const std::string& name) {
    return g_resources ? find_named(g_resources->icons, name) : nullptr;
}

std::string load_string(unsigned id) {
    if (!g_resources) return std::string();
    for (const auto& [number, text] : g_resources->strings)
        if (number == id) return text;
    return std::string();
}

}  // namespace plat
