// The file store's parts (see file_store.h), private to it: file_store_spent.cpp keeps this
// process's spent files (kSpentKept slots, lock files) and gives and claims finished ones;
// file_store_ahead.cpp keeps files ready, made ahead or claimed, in the directories that
// keep_files_ahead named; file_store.cpp makes the creates and retirements of them.
//
// Spent files: a file done with is renamed into the spent-file directory, and renamed back
// in under its new name (never replacing a file there) with its new bytes. Given files: a
// giver moves each finished file into the directory under a name of its own
// ("<process>-g<n>"); a claimer renames one to a name of its own ("<process>-w<n>"), which
// only one claimer can do, and its next writer writes over its bytes and cuts off the rest. What no
// one claims is removed by the giver once it has given kGivenAtMost more, and when it ends.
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

// A file ready for an exclusive create: unnamed and empty (path "") or one claimed, under its
// hidden name `path` until it is named and still holding `length` bytes of its last use.
struct ReadyFile {
    int fd = -1;
    std::string path;
    std::int64_t length = 0;
};

// A ready file of the host directory dir with these mode bits, open for reading and writing,
// or none (the caller then creates one itself). The caller owns it: it names it or drops it.
std::optional<ReadyFile> take_ready_file(const std::string& dir, mode_t mode);
// Gives the file the name path, never replacing a file there (fails with EEXIST when the
// name exists). On failure the file is still the caller's.
bool name_ready_file(const ReadyFile& file, const std::string& path);
// Closes a ready file that was not named (a claimed one's hidden name is removed).
void drop_ready_file(const ReadyFile& file);
// Gives the unnamed file at the descriptor the name path (a link: fails with EEXIST when the
// name exists). On failure the descriptor is still the caller's.
bool link_unnamed_file(int fd, const std::string& path);

}  // namespace plat
