// Files shared with outside programs, under their locks (see shared_file.h). A try opens the
// name with O_NOFOLLOW (and O_NONBLOCK, so a FIFO planted there cannot stall the open), checks
// that it is a regular file with one link, takes the fcntl write lock without waiting, makes
// the dotlock appear (a link that fails when the name exists), and compares the open file with
// what the name gives now (fstat against lstat): a reader that renamed a new copy over the name
// after our open would otherwise get our write in the copy it just replaced. A try that finds
// a lock taken or the file replaced undoes itself and waits a little longer each time, up to
// kSharedLockWaitMs in all.
#include "platform/shared_file.h"

#include "platform/file.h"
#include "platform/file_modes.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace plat {

namespace {

constexpr long kFirstPauseMs = 1;
constexpr long kLongestPauseMs = 32;
constexpr long kPasswdBufferSize = 16384;  // when the system names no size
constexpr int kReplacedRetries = 8;        // tries at once after a replaced file or a stale dotlock
constexpr std::size_t kPidTextSize = 24;   // a dotlock's text as we write it: the pid and "\n"
long lock_wait_ms = kSharedLockWaitMs;
std::string kept_dotlock_dir;  // none: a new dotlock file for every lock

bool lock_is_taken(int error) {
    return error == EAGAIN || error == EACCES;
}

void pause_ms(long ms) {
    timespec pause{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

bool is_single_regular_file(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// A dotlock is stale when it is older than kStaleDotlockSeconds, or when it names (as ours do)
// a process of this host that no longer runs: a delivery killed while it held the lock need not
// hold up the next one for minutes.
bool dotlock_is_stale(const std::string& path) {
    struct stat held {};
    if (::lstat(path.c_str(), &held) != 0) return false;
    if (std::time(nullptr) - held.st_mtime > kStaleDotlockSeconds) return true;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    char text[kPidTextSize] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 1 || text[got - 1] != '\n') return false;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    if (pid <= 0 || end != text + got - 1) return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Creates the dotlock with our pid in it, whole or not at all: a program killed while it makes
// one leaves no empty dotlock, which no one could judge for minutes. The pid goes into an
// unnamed file that is then linked to the name (the link fails when the name exists); where
// the file system has no unnamed files, an exclusive create and a write. False with errno set.
bool make_new_dotlock(const std::string& path, const std::string& pid) {
    const std::string dir = directory_part(path);
    const int fd = open_with_mode(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, kPrivateFileMode);
    if (fd >= 0) {
        const bool written =
            ::write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
        const bool named = written && ::linkat(AT_FDCWD, descriptor_path(fd).c_str(), AT_FDCWD,
                                               path.c_str(), AT_SYMLINK_FOLLOW) == 0;
        const int error = errno;
        ::close(fd);
        errno = error;
        if (named || !written || errno == EEXIST || errno == EACCES || errno == ENOENT)
            return named;
    }
    const int lock_fd = open_with_mode(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                       kPrivateFileMode);
    if (lock_fd < 0) return false;
    // The dotlock means what it means by its name; the pid only lets a crashed holder be seen.
    (void)!::write(lock_fd, pid.data(), pid.size());
    ::close(lock_fd);
    return true;
}

// The kept dotlock file, open, ours alone among our own processes (flock) and named nowhere
// but in the directory of kept files: -1 with errno EEXIST when it stands as the dotlock
// already (a holder of ours that ended without removing it) or another process of ours uses
// it; -1 with another errno when it cannot serve (the caller then makes a new dotlock file).
int open_kept_dotlock(const std::string& dir, const struct stat& mailbox,
                      const std::string& dotlock) {
    char name[48];
    std::snprintf(name, sizeof name, "/%llx.%llx", static_cast<unsigned long long>(mailbox.st_dev),
                  static_cast<unsigned long long>(mailbox.st_ino));
    const std::string kept = dir + name;
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(kept.c_str(), kFlags);
    for (int made = 0; fd < 0 && errno == ENOENT && made < 2; ++made) {
        if (made == 1 && make_directory(dir, kPrivateDirectoryMode) != 0 && errno != EEXIST)
            return -1;
        fd = open_with_mode(kept, kFlags | O_CREAT | O_EXCL, kPrivateFileMode);
        if (fd < 0 && errno == EEXIST) fd = ::open(kept.c_str(), kFlags);
    }
    if (fd < 0) return -1;
    int error = EXDEV;
    struct stat own {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK ? EEXIST : errno;
    } else if (::fstat(fd, &own) != 0) {
        error = errno;
    } else if (own.st_dev == mailbox.st_dev && S_ISREG(own.st_mode) && own.st_uid == ::geteuid()) {
        if (own.st_nlink == 1) return fd;
        // Linked as the dotlock: the caller judges that one (stale, it is removed). Linked
        // anywhere else, the file is not used.
        struct stat held {};
        if (own.st_nlink == 2 && ::lstat(dotlock.c_str(), &held) == 0 &&
            held.st_dev == own.st_dev && held.st_ino == own.st_ino)
            error = EEXIST;
        else
            error = EMLINK;
    }
    ::close(fd);
    errno = error;
    return -1;
}

}  // namespace

void set_kept_dotlock_directory(std::string host_dir) {
    kept_dotlock_dir = std::move(host_dir);
}

// Where a directory of kept files is set, the dotlock is one inode kept there from one lock to
// the next (named after the mailbox's device and inode): taking the lock writes our pid into
// it (which also makes its time now, so no one takes it for stale) and links it to
// "<name>.lock", which fails when that name exists; releasing removes that name again. Others
// see a dotlock that appears whole and at once, as a new file would, at the cost of a
// directory entry made and removed instead of an inode made and freed for every lock. A
// mailbox on another file system than that directory gets a new dotlock file each time.
bool SharedFile::make_dotlock(const struct stat& mailbox) {
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (kept_dotlock_dir.empty()) return make_new_dotlock(dotlock_, pid);
    kept_fd_ = open_kept_dotlock(kept_dotlock_dir, mailbox, dotlock_);
    if (kept_fd_ < 0) return errno == EEXIST ? false : make_new_dotlock(dotlock_, pid);
    struct stat own {};
    const bool written =
        ::pwrite(kept_fd_, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size()) &&
        ::fstat(kept_fd_, &own) == 0 &&
        (own.st_size == static_cast<off_t>(pid.size()) ||
         ::ftruncate(kept_fd_, static_cast<off_t>(pid.size())) == 0);
    if (written && ::linkat(AT_FDCWD, descriptor_path(kept_fd_).c_str(), AT_FDCWD, dotlock_.c_str(),
                            AT_SYMLINK_FOLLOW) == 0) {
        kept_id_ =
            FileId{static_cast<std::uint64_t>(own.st_dev), static_cast<std::uint64_t>(own.st_ino)};
        return true;
    }
    const int error = errno;
    ::close(kept_fd_);
    kept_fd_ = -1;
    errno = error;
    // A file system without links (or without /proc) still takes a dotlock made new.
    if (written && error != EEXIST && error != EACCES) return make_new_dotlock(dotlock_, pid);
    return false;
}

void set_shared_lock_wait_ms(long ms) {
    lock_wait_ms = ms < 0 ? kSharedLockWaitMs : ms;
}

SharedFile::~SharedFile() {
    unlock();
}

void SharedFile::drop() {
    // A kept dotlock's name is removed only while it still gives our inode: one judged stale
    // and taken over by another program stays theirs.
    struct stat held {};
    if (dotlocked_ &&
        (kept_fd_ < 0 || (::lstat(dotlock_.c_str(), &held) == 0 &&
                          FileId{static_cast<std::uint64_t>(held.st_dev),
                                 static_cast<std::uint64_t>(held.st_ino)} == kept_id_)))
        (void)::unlink(dotlock_.c_str());
    dotlocked_ = false;
    if (kept_fd_ >= 0) ::close(kept_fd_);  // lets the next of our processes use it
    kept_fd_ = -1;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void SharedFile::unlock() {
    drop();
}

SharedFile::Try SharedFile::try_once(const std::optional<std::pair<uid_t, gid_t>>& owner) {
    constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    fd_ = ::open(path_.c_str(), kFlags);
    if (fd_ < 0 && errno == ENOENT) {
        fd_ = ::open(path_.c_str(), kFlags | O_CREAT | O_EXCL, kPrivateFileMode);
        if (fd_ >= 0) {
            created_ = true;
            // The umask may have taken bits away, never added them; the mode is ours to say.
            if (::fchmod(fd_, kPrivateFileMode) != 0 ||
                (owner && ::geteuid() == 0 && ::fchown(fd_, owner->first, owner->second) != 0)) {
                error_ = errno;
                return Try::failed;
            }
        } else if (errno == EEXIST) {
            return Try::replaced;  // made by another program between our two opens
        }
    }
    if (fd_ < 0) {
        error_ = errno;
        return error_ == ELOOP ? Try::refused : Try::failed;
    }
    struct stat opened {};
    if (::fstat(fd_, &opened) != 0) {
        error_ = errno;
        return Try::failed;
    }
    // A file left with no name was renamed over or removed between our open and this look
    // (a reader that writes a new copy does that under its locks): the name is opened again.
    if (S_ISREG(opened.st_mode) && opened.st_nlink == 0) return Try::replaced;
    if (!is_single_regular_file(opened)) return Try::refused;
    (void)::fcntl(fd_, F_SETFL, O_RDWR | O_APPEND);  // blocking writes from here on

    // A dotlock held already makes the try busy before the fcntl lock is touched: a holder
    // that takes its fcntl lock again while it keeps the dotlock (a reader that renamed a new
    // copy into place does) would otherwise meet ours for nothing.
    struct stat dotlock {};
    if (::lstat(dotlock_.c_str(), &dotlock) == 0 && !dotlock_is_stale(dotlock_)) return Try::busy;

    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd_, F_SETLK, &whole) != 0) {
        error_ = errno;
        return lock_is_taken(error_) ? Try::busy : Try::failed;
    }
    if (!make_dotlock(opened)) {
        error_ = errno;
        if (error_ != EEXIST) return Try::failed;
        if (dotlock_is_stale(dotlock_)) {
            (void)::unlink(dotlock_.c_str());  // taken again at once by the next try
            return Try::replaced;
        }
        return Try::busy;
    }
    dotlocked_ = true;

    struct stat named {};
    if (::lstat(path_.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino)
        return Try::replaced;
    if (!is_single_regular_file(named)) return Try::refused;
    id_ = FileId{static_cast<std::uint64_t>(opened.st_dev),
                 static_cast<std::uint64_t>(opened.st_ino)};
    return Try::locked;
}

SharedOpen SharedFile::open_locked(std::string_view dos_path, bool wait,
                                   std::optional<std::pair<uid_t, gid_t>> owner) {
    unlock();
    path_ = host_path(dos_path);
    dotlock_ = path_ + ".lock";
    created_ = false;
    error_ = 0;
    long waited = 0;
    long pause = kFirstPauseMs;
    int retries = 0;
    for (;;) {
        const Try result = try_once(owner);
        if (result == Try::locked) return SharedOpen::locked;
        drop();
        if (result == Try::refused) return SharedOpen::refused;
        if (result == Try::failed) return SharedOpen::failed;
        // A stale dotlock broken, or a file replaced under us: tried again at once.
        if (result == Try::replaced && ++retries <= kReplacedRetries) continue;
        if (!wait || waited >= lock_wait_ms) {
            error_ = EWOULDBLOCK;
            return SharedOpen::busy;
        }
        pause_ms(pause);
        waited += pause;
        pause = std::min(pause * 2, kLongestPauseMs);
    }
}

std::int64_t SharedFile::size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool SharedFile::read_at(std::int64_t offset, std::size_t n, std::string& out) const {
    out.assign(n, '\0');
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd_, out.data() + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    return true;
}

bool SharedFile::append(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t w = ::write(fd_, bytes.data(), bytes.size());
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            error_ = w < 0 ? errno : EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
}

bool SharedFile::truncate(std::int64_t length) {
    if (::ftruncate(fd_, static_cast<off_t>(length)) == 0) return true;
    error_ = errno;
    return false;
}

bool SharedFile::sync() {
    if (::fsync(fd_) == 0) return true;
    error_ = errno;
    return false;
}

SharedFile::Handover SharedFile::give_to(std::pair<uid_t, gid_t> owner) {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
        error_ = fd_ < 0 ? EBADF : errno;
        return Handover::failed;
    }
    if (::geteuid() != 0 || st.st_uid == owner.first) return Handover::kept;
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return Handover::foreign;
    // Through the locked descriptor: the file checked (regular, one link, the name's) is the
    // one given, whatever has been done to the name since.
    if (!is_single_regular_file(st) || ::fchown(fd_, owner.first, owner.second) != 0) {
        error_ = is_single_regular_file(st) ? errno : EMLINK;
        return Handover::failed;
    }
    return Handover::given;
}

std::optional<std::pair<uid_t, gid_t>> unix_account(std::string_view name) {
    const std::string account(name);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(static_cast<std::size_t>(size > 0 ? size : kPasswdBufferSize), '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (account.empty() ||
        ::getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    return std::make_pair(found->pw_uid, found->pw_gid);
}

int create_error_in_directory_of(std::string_view dos_path) {
    const std::string dir = directory_part(host_path(dos_path));
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    return ::access(dir.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

}  // namespace plat
