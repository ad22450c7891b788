// Opening the HTTPS module (see https_fetch.h). Loop thread only.
#include "delivery/https_fetch.h"

#include <string>

#include "platform/module.h"

namespace korvo {

const HttpsEntry* https_module_ready(std::string& error) {
    // Only a successful set-up is remembered: after a failure the next call tries to open the
    // module again.
    static const HttpsEntry* loaded = nullptr;
    if (loaded) return loaded;
    const std::string path = plat::module_path(kHttpsModuleFile, "KORVO_HTTPS_MODULE");
    std::string why;
    auto entry =
        reinterpret_cast<HttpsEntryFunction>(plat::module_entry(path, kHttpsEntryName, why));
    if (!entry) {
        error = "cannot load " + path + ": " + why;
        return nullptr;
    }
    loaded = entry();
    // The entry returns null when libcurl's global set-up failed. The error text is written only
    // when nullptr is returned.
    if (!loaded) error = "the HTTPS library could not be set up";
    return loaded;
}

}  // namespace korvo
