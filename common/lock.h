// Lock files: a read-only companion file next to a spool file or mailbox says it is in use.
// Each program holds up to 19 locks in slots 1..19 (0 means none); the server widens its table
// to one slot for each of its sessions (lock_set_slot_count). A lock older than an hour, or one
// whose process on this host has ended, is taken for the remains of a crashed program
// and broken (atomically: of two programs breaking it at once only one does). The file holds
// the owner, the path, the time and the process that made it, one per line. Logged with the
// tag "LCK".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvo {

inline constexpr int kLockSlots = 19;       // the slots of a program unless widened
inline constexpr int kLockTableSize = 256;  // the most slots a program may widen to
inline constexpr int kLockPolls = 1000;
inline constexpr long kStaleLockSeconds = 3600;

std::string lock_file_name(std::string_view path);
// The slots in use, kLockSlots unless set (to 1..kLockTableSize) before any lock is taken.
void lock_set_slot_count(int count);
int lock_slot_count();
// Returns the slot number 1..lock_slot_count(), or 0 when the lock is not held.
int lock_acquire(unsigned owner, std::string_view path);
// True when the slot's lock was taken right after breaking one a crashed program had left:
// what that program was doing under the lock may have been cut off part way.
bool lock_was_broken(int slot);
// The text of that crashed program's lock file (with any lines it noted), if there was one.
std::optional<std::string> lock_broken_text(int slot);
// Adds a line to the held lock's file after its own lines, for whoever may have to break the
// lock should this program end without releasing it. False when it could not be written.
bool lock_note(int slot, std::string_view line);
// One try that never waits: the slot when the lock file could be created, else 0 (a lock
// held by another program, or a failure, logged as lock_acquire logs it).
int lock_try(unsigned owner, std::string_view path);
// Slot 0 releases every held lock (where no other thread takes locks meanwhile).
void lock_release(int slot);
// Lets go of the slot but leaves its lock file, with the lines noted in it, as a program that
// ended would: a run that could not record what it did (its entry not rewritten) leaves those
// notes to the run that breaks the lock once this process has ended.
void lock_abandon(int slot);
// The server dispatches its messages while it waits for a lock; the others only yield.
void set_lock_wait_dispatches(bool dispatch);

}  // namespace korvo
