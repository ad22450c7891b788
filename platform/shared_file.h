// Files shared with programs outside this system (a user's mail readers, an IMAP server) that
// change them in place or rename new copies over them: such a file is written only under the
// locks those programs take on this platform, a kernel fcntl write lock on the open file and an
// exclusive dotlock file "<name>.lock" beside it, and only while the name still gives the file
// that was opened and locked. It is opened without following a symbolic link and must be a
// regular file with one link, so a name planted by someone who may write its directory never
// makes a write land in another file. New files are created for their owner alone (0600).
// The two locks are taken in the order an IMAP server's writer takes them (fcntl, then the
// dotlock) and never held while waiting for the other: a try that finds either taken drops both
// and tries again a moment later, so no circular wait can form with a program that takes them in
// either order. Every failure comes back with its errno; nothing is logged here. Not shared
// between threads; the process must not open the same file elsewhere while it is locked (closing
// any descriptor of a file drops the process's fcntl locks on it).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace plat {

// A dotlock this much older than now is the remains of a program that ended without removing it
// (so at once is one that names, as ours do, a process of this host that has ended).
inline constexpr long kStaleDotlockSeconds = 500;
// A directory of this program's own (a Linux path, made 0700 when missing) where dotlock files
// are kept from one lock to the next, so that a lock makes no new inode: on the file system of
// the shared files, or the kept files go unused. Empty (the default): none are kept.
void set_kept_dotlock_directory(std::string host_dir);
// How long a try for the two locks goes on before the file counts as busy.
inline constexpr long kSharedLockWaitMs = 5000;
// Sets that time for this process (tests), the default for a negative value.
void set_shared_lock_wait_ms(long ms);

enum class SharedOpen {
    locked,   // open and locked; the name gives this file
    busy,     // another program holds a lock, or kept replacing the file, for the whole wait
    refused,  // the name is a symbolic link, or not a regular file of one link
    failed,   // a system error (error() says which)
};

class SharedFile {
  public:
    SharedFile() = default;
    ~SharedFile();
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;

    // Opens the file (creating it, 0600, when missing) and takes both locks. owner, when set
    // and this process may give files away, becomes a new file's owner (uid, gid).
    // wait: false for a single try.
    SharedOpen open_locked(std::string_view dos_path, bool wait = true,
                           std::optional<std::pair<uid_t, gid_t>> owner = std::nullopt);
    int error() const { return error_; }
    bool created() const { return created_; }
    FileId id() const { return id_; }
    std::int64_t size() const;  // -1 when it cannot be had
    // Reads n bytes at offset; false unless all of them were read.
    bool read_at(std::int64_t offset, std::size_t n, std::string& out) const;
    [[nodiscard]] bool append(std::string_view bytes);
    [[nodiscard]] bool truncate(std::int64_t length);
    [[nodiscard]] bool sync();
    // Gives the locked file to an account (uid, gid) when this process may give files away
    // and the file is still its maker's: owned by root or by this process's own account.
    // A file of any other account is someone's own choice and stays as it is.
    enum class Handover { kept, given, foreign, failed };
    Handover give_to(std::pair<uid_t, gid_t> owner);
    // Removes the dotlock and closes the file, which drops the fcntl lock. Also on destruction.
    void unlock();

  private:
    enum class Try { locked, busy, refused, failed, replaced };
    Try try_once(const std::optional<std::pair<uid_t, gid_t>>& owner);
    // False with errno set (EEXIST: a dotlock is there).
    bool make_dotlock(const struct stat& opened);
    void drop();

    std::string path_;  // the Linux path
    std::string dotlock_;
    int fd_ = -1;
    int kept_fd_ = -1;  // the kept dotlock file while it is the dotlock
    FileId kept_id_;
    bool dotlocked_ = false;
    bool created_ = false;
    int error_ = 0;
    FileId id_;
};

// The user and group ids of a Unix account of this system, by its name; none when unknown.
std::optional<std::pair<uid_t, gid_t>> unix_account(std::string_view name);

// Why a file could not be created in the directory of dos_path: 0 when nothing plainly stands
// in the way, else the errno (the directory is missing, or this process may not write it).
int create_error_in_directory_of(std::string_view dos_path);

}  // namespace plat
