// The file store: how the programs make and retire the small files they make by the thousand
// (queue entries, message bodies, lock files) without paying for an inode each. Making and
// freeing inodes is what a busy file system charges most for (its allocator passes over every
// inode freed in the last minutes); a name costs a directory entry. So an exclusive create
// here takes a file kept ready (made ahead without a name, or given by another process and
// claimed; or, for a lock file, one of this process's own spent ones) and gives it
// the name, and retiring a file moves it aside for the next create instead of removing it.
// Where nothing is kept, a create is an ordinary exclusive create and retiring a removal.
// Either way a created file holds exactly what its creator writes (a reused one from its first
// flush on, which cuts off what is left of its last use before anyone can read or sync it),
// and the name is the test: a create fails when the name exists, and never replaces a file. The
// rest of the system only creates and retires; nothing else knows that files are reused.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace plat {

// Setting the store up, once, at a program's start; without these calls every create makes
// its own file and every retired file is removed.
//
// Files kept ready for the creates in the host directory dir, up to `count` of each kind
// (plain and read-only) made ahead by threads of their own; a later call sets another count
// (0: no more are made). An unnamed file that is never used is never seen: it goes with the
// process; a claimed one is removed at exit.
void keep_files_ahead(const std::string& dir, std::size_t count);
// Spent files are kept in the host directory dir (made when missing, on the same file system
// as the files they become), after removing those that ended processes left there. Each
// process's files there are named "<process>-..." and removed when it ends. False when dir
// cannot be used: retired files are then removed.
bool keep_spent_files(const std::string& dir);
// Whether the files this process finishes (retire_file without a descriptor) are given, for
// another process's creates in their directory: that process claims them while it keeps
// files ahead there. What no one claims is removed by the giver after a while and at its end.
void give_spent_files(bool give);
// Removes from the spent-file directory what processes that have ended since (killed ones)
// left there.
void remove_spent_files_of_ended();

// Removes the given files that wait in the spent-file directory for a claimer, for a file
// system short of space: what they hold is space no free-space figure shows as free. The
// bytes this freed.
std::uint64_t give_up_kept_files();

// Creates the file exclusively (it fails when the name exists), with the name taken as
// host_path_for_create takes it; mode as File::open's without "x": "w" or "a", with "b" and
// "+" as there. Nullptr when the name exists or the file cannot be made. A file reused for
// "w" is written over from its start and cut where writing has reached at its first flush;
// one for "a" or "+" is emptied first.
std::unique_ptr<File> create_file(std::string_view dos_path, std::string_view mode);
// Creates the file with these bytes (as they are: no text translation) if no file of that
// name exists, in one step: no one ever sees it empty or in part, and a program killed while
// it writes leaves nothing. read_only: without write permission. False when the name exists
// as written or the file cannot be made (the name is taken as host_path_for_create takes it).
[[nodiscard]] bool create_file_whole(std::string_view dos_path, std::string_view bytes,
                                     bool read_only);
// The same in two steps, for a caller that may have to wait for the name: the file is written
// in the name's directory first, and each name() tries to give it the name it was made for; a
// name that exists fails the try and keeps the file for the next one, so waiting costs no new
// file per try. A file never named leaves nothing.
class WholeFile {
  public:
    WholeFile(std::string_view dos_path, std::string_view bytes, bool read_only);
    ~WholeFile();
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;
    [[nodiscard]] bool name();  // false as create_file_whole, and once it has its name
    // Once named: the file's descriptor (open for writing), the caller's from then on; -1
    // before, or when it was taken already.
    int take_descriptor();

  private:
    void make_unnamed(const std::string& dir);
    bool named();

    std::string dos_path_;
    std::string path_;        // the name, as host_path_for_create took it for the last try
    bool tried_ = false;      // a later try maps the name again (its directory may have moved)
    int fd_ = -1;             // the file, written
    std::string ready_path_;  // a claimed file's hidden name until it is named
    bool written_ = false;    // every byte is in it
    bool fallback_ = false;   // the file system has no unnamed files: create at name()
    bool named_ = false;
    int spent_slot_ = 0;      // fd_ is one of this process's spent files, under spent_path_
    std::string spent_path_;  // until it is named
    std::string bytes_;
    mode_t mode_ = 0;
};

// Done with a file. With its descriptor (fd, closed here; the name taken as written, as its
// create took it): where spent files are kept and the name is still that file, it is moved
// aside for this process's next create of its kind; a name that another file has taken
// meanwhile is left alone. Without one (fd -1: a file finished, such as a delivered queue
// entry or its body, the name mapped as host_path maps it): where finished files are given,
// a small plain writable file is moved aside for another process to claim. Otherwise the name
// is removed. False when the name could be neither moved aside nor removed.
bool retire_file(std::string_view dos_path, int fd = -1);

}  // namespace plat
