// Spent files kept for reuse. A program that makes and removes many small files can have
// each one it is done with moved aside, into a directory it chose, instead of removed: its
// own lock files, which its next locks are made of, and the queue entries and bodies an agent
// finishes, which it gives to korvod for its next spool files. The file is renamed back in
// under its new name (never replacing a file there) with its new bytes. A reused file costs no
// inode: making and freeing inodes is what a busy file system charges most for (its allocator
// passes over every inode freed in the last minutes). Each process's files are named
// "<process>-..." in that directory; they are removed when the process ends, and those of a
// process that was killed by the next program that starts keeping files there.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace plat {

// Enough for korvod, whose 20 sessions may release their locks together (one group commit).
inline constexpr int kSpentKept = 24;
// Given files a process leaves unclaimed at most: beyond, its oldest is removed.
inline constexpr std::size_t kGivenAtMost = 64;
// A finished file larger than this is removed, never given: a given file keeps its blocks
// until it is claimed and written over, and space held that way is space no check sees.
inline constexpr std::int64_t kGivenSizeAtMost = 64 * 1024;

// Keeps this process's spent files in the host directory dir (made when missing), after
// removing those that ended processes left there. False when dir cannot be used: done files
// are then removed, as by a program that keeps none.
bool keep_spent_files(const std::string& dir);
// Removes from that directory what processes that have ended since (killed ones) left there.
void remove_spent_files_of_ended();

// A spent file taken for a create: open for writing, under its kept name until it is renamed.
struct SpentFile {
    int fd = -1;
    int slot = 0;
    std::string path;
};

// A kept file with these mode bits, or none (none are kept, or all are in use).
std::optional<SpentFile> take_spent_file(mode_t mode);
// A free kept name for a file about to be moved aside (of these mode bits, open at fd), and
// the slot that holds it; none when no more are kept.
std::optional<SpentFile> spent_name_for(int fd, mode_t mode);
// The slot's file is kept under its name: one moved aside there, or one taken and not renamed.
void keep_spent_slot(const SpentFile& file);
// The slot is free again: its file was renamed away (its descriptor is the caller's), or
// moving one to its name failed.
void free_spent_slot(const SpentFile& file);

// Giving: the files a program finishes with for another one to reuse (queue entries and
// bodies, which korvod makes and its agents finish). A giver moves each into the directory
// under a name of its own ("<process>-g<n>"); a claimer renames one to a name of its own,
// which only one claimer can do, and its next writer writes over its bytes and cuts off the
// rest (see ClaimedFile). What no one claims is removed by the giver
// once it has given kGivenAtMost more, and when it ends.
void give_spent_files(bool give);
// The name to move the next given file to; none while not giving. drop: an older given name
// to remove (it may have been claimed already), or "".
std::optional<std::string> next_given_name(std::string& drop);
// A file given by another process, claimed: open for reading and writing under path (this
// process's name for it until it is renamed into place), with exactly the mode bits `bits`,
// still holding the `length` bytes of its last use, which its next writer writes over and
// cuts off (a cut to nothing would free its blocks, which the writes would then take again).
// None when none is given (the directory is looked at again after a pause).
struct ClaimedFile {
    int fd = -1;
    std::string path;
    std::int64_t length = 0;
};
std::optional<ClaimedFile> claim_given_file(mode_t bits);
// The claimed file has left its name (renamed into place, or removed).
void claimed_file_gone(const std::string& path);

}  // namespace plat
