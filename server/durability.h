// Making accepted messages durable without stalling the event loop: the fsyncs of a message's
// files and of the spool directory run on a small pool of worker threads, and the completion
// (ok or failed) runs afterwards on the loop's thread, where the session replies. The workers
// touch raw descriptors only, never a session or a File object. sync_drain waits for every
// job and runs the outstanding completions at once (shutdown, dropping connections).
#pragma once

#include <functional>
#include <vector>

namespace korvo::server {

inline constexpr int kSyncThreads = 8;

using SyncDone = std::function<void(bool ok)>;

// Queues the fsync of the descriptors (and of dir_fd when not -1); done runs on the loop's
// thread. The descriptors must stay open until done has run.
void sync_submit(std::vector<int> fds, int dir_fd, SyncDone done);
// Blocks until every submitted job is finished, then runs their completions.
void sync_drain();
// Drains, then ends the worker threads (they start again on the next submit).
void sync_stop();
// Jobs submitted and not yet completed.
int sync_pending();

}  // namespace korvo::server
