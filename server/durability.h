// Making accepted messages durable without stalling the event loop: the fsyncs of a message's
// files and of the spool directory, and the reservation of its spool pair, run on a small pool
// of worker threads, and the completion (ok or failed) runs afterwards on the loop's thread,
// where the session replies. A message's job has up to three steps, each after the one before
// has succeeded: its files' fsyncs side by side, a step of names (the entry's rename to its
// published name) run by the worker that finished the last of them, and the directory's
// fsync, shared with every job that asks for it meanwhile. Running the rename there spares the
// message a round trip through the loop between its two syncs. A file can also be synced
// ahead of its commit, while the client is still sending: the commit then joins that sync
// instead of making its own, or syncs less because it ran. The workers touch raw
// descriptors, the steps and the work they are given, never a session: what work makes (a
// reserved pair's open files) is the loop's once its completion runs. sync_drain waits for
// every job and runs the outstanding completions at once (shutdown, dropping connections).
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace korvo::server {

inline constexpr int kSyncThreads = 8;

using SyncDone = std::function<void(bool ok)>;
// Runs on a worker thread (or, with no descriptors to sync, the caller's); false fails the job.
using SyncStep = std::function<bool()>;
// A file's fsync started ahead of its message's commit, which may join it.
struct AheadSync;
using AheadHandle = std::shared_ptr<AheadSync>;

// Queues the fsync of a descriptor that the pool closes afterwards, with no completion of its
// own. It must be an open file description of its own (not a dup of one a commit syncs), so
// that a write-back error this sync meets is reported to the commit's fsync as well (Linux
// 4.13 and later report such an error to every open file description of the file).
AheadHandle sync_ahead(int owned_fd);

// Queues the fsync of the descriptors, then `step` (when given) once they are all synced and
// every joined sync ahead has ended, then the fsync of dir_fd (when not -1); done runs on the
// loop's thread, ok only when every step (and joined sync) succeeded. The descriptors must stay
// open until done has run; a joined file must not be written after its sync ahead began.
void sync_submit(std::vector<int> fds, SyncStep step, int dir_fd, SyncDone done,
                 std::vector<AheadHandle> joined = {});
// Runs work on a worker thread; done runs on the loop's thread with its result.
void run_on_worker(SyncStep work, SyncDone done);
// Blocks until every submitted job and sync ahead is finished, then runs the completions.
void sync_drain();
// Drains, then ends the worker threads (they start again on the next submit).
void sync_stop();
// Jobs submitted and not yet completed.
int sync_pending();

}  // namespace korvo::server
