// The spool's file store: which programs keep which spool files for reuse (the mechanics are
// platform/file_store.h, whose creates and retirements the spool code uses). korvod keeps
// files ready for its sessions' bodies and entries (made ahead, or given by its agents and
// claimed) and reuses its own lock files; a queue run reuses its lock files and, while korvod
// feeds it, gives korvod the entries and bodies it finishes. Spent and given files wait in a
// hidden directory of the spool, on its file system; each process's go when it ends, and a
// killed one's are removed by the next program that keeps files there or by a queue run.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvo {

inline constexpr const char* kSpentDir = ".spent";
// Files kept ready in the spool for each kind (writable for bodies and entries, read-only for
// locks), so that korvod's creates only name one: more than the files a burst of 20 sessions
// creates before the threads that make them have run again.
inline constexpr std::size_t kSpoolFilesAhead = 64;

// korvod, at its start: files ready in the spool and its spent lock files kept.
void keep_spool_files_for_server(std::string_view spool_dir);
// A program that goes through many entries one after another (a queue run): its lock files
// are kept for its next locks. False when the hidden directory cannot be used.
bool keep_spent_spool_files(std::string_view spool_dir);
// Whether the entries and bodies this program finishes are given to korvod (while it feeds
// this program and takes them back).
void give_finished_spool_files(bool give);
// For a spool short of space (korvod's free-space check): the files waiting in the hidden
// directory to be reused are removed. Whether that freed anything.
bool give_up_kept_spool_files();
// Removes what programs that ended without doing so (killed ones) left in the hidden
// directory.
void remove_spool_files_of_ended();

}  // namespace korvo
