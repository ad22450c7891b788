// Files shared with outside programs, under their locks (see shared_file.h). A try opens the
// name with O_NOFOLLOW (and O_NONBLOCK, so a FIFO planted there cannot stall the open), checks
// that it is a regular file with one link, takes the fcntl write lock without waiting, creates
// the dotlock with O_EXCL, and compares the open file with what the name gives now (fstat
// against lstat): a reader that renamed a new copy over the name after our open would otherwise
// get our write in the copy it just replaced. A try that finds a lock taken or the file replaced
// undoes itself and waits a little longer each time, up to kSharedLockWaitMs in all.
#include "platform/shared_file.h"

#include "platform/file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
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
bool make_dotlock(const std::string& path) {
    const std::string pid = std::to_string(::getpid()) + "\n";
    const std::string dir = directory_part(path);
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kPrivateFileMode);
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
    const int lock_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               kPrivateFileMode);
    if (lock_fd < 0) return false;
    // The dotlock means what it means by its name; the pid only lets a crashed holder be seen.
    (void)!::write(lock_fd, pid.data(), pid.size());
    ::close(lock_fd);
    return true;
}

}  // namespace

void set_shared_lock_wait_ms(long ms) {
    lock_wait_ms = ms < 0 ? kSharedLockWaitMs : ms;
}

SharedFile::~SharedFile() {
    unlock();
}

void SharedFile::drop() {
    if (dotlocked_) (void)::unlink(dotlock_.c_str());
    dotlocked_ = false;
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
    if (!make_dotlock(dotlock_)) {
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
