// korvod's judgement of its configuration: at start the first value it cannot use ends it
// with status 78 before anything is claimed or bound, and the other findings are logged once
// the log is open; korvod --check prints every finding and ends. LISTEN is left to the
// listener, which says itself what is wrong with it.
#include "server/check.h"

#include <cstdio>

#include "common/config.h"
#include "common/config_keys.h"
#include "common/exit_status.h"
#include "common/host.h"
#include "common/log.h"
#include "common/net.h"
#include "platform/text.h"

namespace korvo::server {
namespace {

bool judged_by_listener(const ConfigFinding& f) {
    return f.key != nullptr && plat::equal_nocase(f.key->name, "LISTEN");
}

}  // namespace

std::string fatal_setting() {
    for (const ConfigFinding& f : check_config_keys(kReadByServer))
        if (f.fatal && !judged_by_listener(f)) return f.text;
    return "";
}

void log_setting_warnings(plat::HWND window) {
    for (const ConfigFinding& f : check_config_keys(kReadByServer))
        if (!f.fatal) log_line(window, "%s", f.text.c_str());
    if (const std::string fault = host_name_fault(); !fault.empty())
        log_line(window, "%s", fault.c_str());
}

int check_configuration() {
    set_program_name("korvod");
    derive_config("SMD");
    int status = kExitOk;
    for (const ConfigFinding& f : check_config_keys(kReadByServer)) {
        std::printf("%s: %s\n", f.fatal ? "error" : "warning", f.text.c_str());
        if (f.fatal) status = kExitConfig;
    }
    if (net_startup() == 0) {
        if (const std::string fault = host_name_fault(); !fault.empty())
            std::printf("warning: %s\n", fault.c_str());
        net_cleanup();
    }
    return status;
}

}  // namespace korvo::server
