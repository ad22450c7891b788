// One korvod per spool. The running server holds a lock on KORVOD.PID in its spool directory
// for its whole run; the file names its process id and the runtime directory its windows
// are registered in. A second korvod, whatever its own runtime directory says, therefore
// finds the first before it touches SYSLOG.TXT or the port, and can raise its window.
// Called once at start, before the main window exists.
#pragma once

#include <string>

namespace korvo::server {

inline constexpr const char* kInstanceFileName = "KORVOD.PID";

struct InstanceClaim {
    bool claimed = false;      // this process is the one server of the spool
    bool spool_usable = true;  // false: the spool directory is missing and cannot be made
    long holder_pid = 0;       // otherwise: the running server's process id (0: unknown)
    std::string holder_runtime_dir;
};

// Takes the spool's instance lock (the spool path is mail_config.spool_dir, derived but not
// yet created). A spool directory that is missing and cannot be made gives spool_usable
// false; a lock file that cannot be opened in an existing spool is not refused here: the
// server's own file operations there report the fault.
InstanceClaim claim_instance();

}  // namespace korvo::server
