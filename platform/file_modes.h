// The modes of the files and directories these programs make, kept whatever the umask.
//
// open() and mkdir() take the umask's bits away from the mode they are given. A umask that
// takes the owner's own bits (0277, 0377) would leave a spool file its program cannot write
// again, or a directory nothing can be made in. The umask is never set here (these programs
// run threads, and a create in another thread meanwhile would get the wrong mode): it is read
// once, and a file or directory whose mode it cut is given its mode back through its own
// descriptor. Under the usual umasks (022, 027, 077) that costs nothing.
#pragma once

#include <sys/types.h>

#include <string>

namespace plat {

// The process's file mode creation mask, read without setting it (once; nothing here
// changes it). 077 where it cannot be read.
mode_t creation_mask();
// Gives a file or directory just made on fd the mode it was made with, when the umask took
// some of its bits. False when that failed (errno set).
bool keep_mode(int fd, mode_t mode);
// open(2) whose new file (O_CREAT, O_TMPFILE) gets exactly mode; an existing file opened
// through O_CREAT without O_EXCL keeps the mode it has. -1 with errno set.
int open_with_mode(const std::string& path, int flags, mode_t mode);
// mkdir(2) whose new directory gets exactly mode: 0, or -1 with errno set (EEXIST when the
// name exists).
int make_directory(const std::string& path, mode_t mode);

}  // namespace plat
