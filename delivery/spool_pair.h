// New spool pairs for the client's messages and the notices: picks a number (from the low 16
// bits of the time, then upward, wrapping at FFFF) whose queue entry, body file and lock file
// are all free, takes the entry's lock and creates both files exclusively, so two programs
// never pick the same pair and no pair still in the spool is overwritten. The lock stays held
// until the caller has written the whole message, so no queue run sees it half written.
// Failures are logged and returned as 0. Re-entrant (no state of its own).
#pragma once

#include <ctime>
#include <string>

namespace korvo {

enum class spool_pair_kind {
    client,  // "QHDR%04X.GSC" / "DBDY%04X.GSC"
    notice,  // "QHER%04X.GSE" / "DBER%04X.GSE"
};

struct spool_pair {
    unsigned number = 0;
    std::string entry_path;
    std::string body_path;
    int lock_slot = 0;  // lock on entry_path while the pair is being written; 0 when none
};

// The two DOS paths of a pair with the given number in mail_config.spool_dir.
spool_pair spool_pair_names(spool_pair_kind kind, unsigned number);

// Reserves a free pair starting at the number from now (both files exist, empty, and the
// entry's lock is held). 1 on success, 0 when none could be had.
int reserve_spool_pair(spool_pair_kind kind, std::time_t now, spool_pair& pair);
// The message is complete: releases the lock.
void release_spool_pair(spool_pair& pair);
// The message could not be completed: removes both files, then releases the lock.
void discard_spool_pair(spool_pair& pair);

}  // namespace korvo
