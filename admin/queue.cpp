// korvocfg queue [--json]: the queue listing (delivery/queue_listing.h) on standard output.
#include <cstdio>

#include "admin/admin.h"
#include "common/exit_status.h"
#include "delivery/queue_listing.h"

namespace korvo::admin {

int queue(const Words& args) {
    const bool json = args.size() == 1 && args[0] == "--json";
    if (!args.empty() && !json) {
        report_failure(kExitUsage, "usage: korvocfg queue [--json]");
        return exit_status(kExitUsage);
    }
    return list_queue(stdout, json);
}

}  // namespace korvo::admin
