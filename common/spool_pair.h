// Spool pairs: one message's queue entry and body file, as every writer of the spool makes
// them (the server's "Q%03X%04X.SMD"/"D%03X%04X.SMD" by socket and number, the client's
// "QHDR%04X.GSC"/"DBDY%04X.GSC", the notices' "QHER%04X.GSE"/"DBER%04X.GSE").
// A pair is reserved under the entry's lock: the body and a pending entry are created
// exclusively, and the pending entry's name ("~" before the entry's name) matches no spool
// scan, so no reader meets a message before it is complete. Commit syncs the files, renames
// the pending entry to its name and syncs the spool directory; the lock goes after that.
// Removal goes entry first, then body, then lock, so no entry is ever left without its body.
// Pending entries of a writer that died are removed by remove_abandoned_pairs; body_in_spool
// tells whether a Q line's body path is a file of the spool at all.
// Failures are return values; only reserve_spool_pair and remove_abandoned_pairs log.
// Re-entrant (no state of its own); a pair belongs to one thread.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace korvo {

inline constexpr unsigned kPairNumbers = 0x10000;

enum class spool_pair_kind {
    server,  // "Q%03X%04X.SMD" / "D%03X%04X.SMD" (socket, number)
    client,  // "QHDR%04X.GSC" / "DBDY%04X.GSC"
    notice,  // "QHER%04X.GSE" / "DBER%04X.GSE"
};

struct spool_pair {
    unsigned number = 0;
    std::string entry_path;    // the entry's name once committed
    std::string pending_path;  // the entry's name while it is written
    std::string body_path;
    int lock_slot = 0;                  // lock on entry_path while the pair is written; 0 when none
    bool published = false;             // the entry is under entry_path
    std::unique_ptr<plat::File> entry;  // open from reservation until commit or removal
    std::unique_ptr<plat::File> body;
};

// The DOS paths of a pair in mail_config.spool_dir (socket only counts for the server's).
spool_pair spool_pair_names(spool_pair_kind kind, unsigned number, unsigned socket = 0);
// The name an entry has while it is being written.
std::string pending_entry_name(std::string_view entry_path);

enum class reserve_step {
    reserved,       // lock held, body and pending entry created and open
    taken,          // a file or lock of this number exists: try the next number
    lock_failed,    // the lock could not be had (the lock layer logged why)
    create_failed,  // a file could not be created (failed_path names it)
    abandoned,      // still_wanted said no once the lock was held; nothing left behind
};

// Reserves the pair whose names are filled in: a number whose entry, pending entry, body
// and lock file are all absent; its lock taken, then body and pending entry created, each
// exclusively (a name that exists makes the number taken, and what was made for it goes).
// still_wanted (optional) is asked once the lock is held (taking it may dispatch). With
// wait off the lock is only tried: one that another program took meanwhile makes the
// number taken, so the call never waits (the server's handlers may not).
reserve_step reserve_spool_names(spool_pair& pair, const std::function<bool()>& still_wanted,
                                 std::string& failed_path, bool wait = true);

// Reserves a free pair starting at the number from now (wrapping at FFFF); the files are
// created and closed, the entry's lock held. 1 on success, 0 when none could be had (logged).
int reserve_spool_pair(spool_pair_kind kind, std::time_t now, spool_pair& pair);

// The pending entry takes its name. False when the rename fails (the pair stays pending).
bool publish_spool_entry(spool_pair& pair);
// The same rename by the names alone, for another thread to make while the pair's owner waits
// for it (the owner then marks its pair published).
bool publish_spool_names(const std::string& pending_path, const std::string& entry_path);
// Writes out and syncs the open files, closes them, publishes the entry and syncs the
// directory; false at the first step that fails (the pair is left for discard_spool_pair).
bool commit_spool_pair(spool_pair& pair);
// Releases the lock (after commit).
void release_spool_pair(spool_pair& pair);
// The message is given up: files closed, the entry removed (pending or published), then
// the body, then the lock released.
void discard_spool_pair(spool_pair& pair);

// Whether the path names a file right in the spool directory: no ".." in it, its directory
// (by whatever path) is the spool directory, and it is no link itself.
bool body_in_spool(std::string_view body_path);

// At a program's start: removes every pending entry whose writer no longer runs (its lock
// file is gone or names a process that does not run), and its body unless a committed entry
// of that name exists, then that writer's lock file; and a dead writer's lock on an entry
// that was never written, with its body (also a lock left empty, once it is older than the
// stale age of locks). Returns the number of pairs removed; each is logged.
int remove_abandoned_pairs();

}  // namespace korvo
