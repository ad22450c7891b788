// Files made ahead: threads of their own keep empty files without a name (O_TMPFILE), or
// given ones claimed for reuse (see spent_files.h), ready in the directories a program names,
// so that an exclusive create there (File::open with "x", create_file_whole) only has to name
// one. Making an inode is what a create costs most on a busy file system (its allocator passes
// over every inode freed in the last minutes); a name costs a directory entry. An unnamed file
// that is never used is never seen: it goes with the process; a claimed one is removed at exit.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace plat {

// Keeps up to `count` unnamed files ready in the host directory dir, both writable ones
// (mode 0666) and read-only ones (0444, for lock files), until the process ends; a later
// call sets another count (0: no more are made).
void keep_unnamed_files(const std::string& dir, std::size_t count);

// A file ready for an exclusive create: unnamed and empty (path "") or, where spent files are
// given (see spent_files.h), one claimed, under its hidden name `path` until it is named and
// still holding `length` bytes of its last use, which whoever takes it writes over and cuts
// off before it is read or synced.
struct ReadyFile {
    int fd = -1;
    std::string path;
    std::int64_t length = 0;
};

// A ready file of dir with these mode bits, open for reading and writing, or none (the
// caller then creates one itself). The caller owns it: it names it or drops it.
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
