// Unnamed files made ahead: a thread of its own keeps empty files without a name (O_TMPFILE)
// ready in the directories a program names, so that an exclusive create there (File::open
// with "x", create_file_whole) only has to link one in. Making an inode is what a create costs
// most on a busy file system (its allocator passes over every inode freed in the last
// minutes); a link costs a directory entry. A file that is never used is never seen: it has
// no name and goes with the process.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace plat {

// Keeps up to `count` unnamed files ready in the host directory dir, both writable ones
// (mode 0666) and read-only ones (0444, for lock files), until the process ends; a later
// call sets another count (0: no more are made).
void keep_unnamed_files(const std::string& dir, std::size_t count);

// An unnamed file of dir with these mode bits, open for reading and writing, or -1 when
// none is ready (the caller then creates one itself). The caller owns the descriptor.
int take_unnamed_file(const std::string& dir, mode_t mode);

// Gives the file at the descriptor the name path (a link: fails with EEXIST when the name
// exists). On failure the descriptor is still the caller's.
bool link_unnamed_file(int fd, const std::string& path);

}  // namespace plat
