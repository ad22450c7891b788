// The file store's creates and retirements (see file_store.h). A create takes what its
// directory has ready (file_store_ahead.cpp), a lock file one of this process's spent ones
// (file_store_spent.cpp), else it makes the file itself; a name that exists fails it in every
// case. A claimed or spent file still holds the bytes of its last use: they are written over
// and what is left of them cut off before anyone can read or sync them as the new file's
// (a cut to nothing at once would free the blocks that the writes then take again).
#include "platform/file_store_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/file.h"
#include "platform/file_modes.h"
#include "platform/file_store.h"
#include "platform/files.h"

namespace plat {

namespace {

// The file's bytes in place of what a reused file held: written over the old ones, and the
// file cut to their length only when it was longer (a cut to nothing would free its block,
// which the write would then take again).
bool rewrite(int fd, std::string_view bytes) {
    const auto length = static_cast<off_t>(bytes.size());
    off_t at = 0;
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        at += n;
    }
    struct stat st;
    return ::fstat(fd, &st) == 0 && (st.st_size == length || ::ftruncate(fd, length) == 0);
}

// Directories that a spent file could not be renamed into (another file system than the one
// spent files are kept on): their creates make their own files.
std::mutex other_devices_mutex;
std::set<std::string> other_devices;

bool on_other_device(const std::string& dir) {
    const std::lock_guard<std::mutex> hold(other_devices_mutex);
    return other_devices.count(dir) > 0;
}

// A created file that was a claimed one, written from its start: the bytes of its last use
// beyond what is written are cut off at its first flush (also the one of a sync, a seek or the
// close).
class ReusedFile final : public File {
  public:
    static std::unique_ptr<File> over(int fd, std::string_view mode, std::int64_t old_end) {
        std::unique_ptr<ReusedFile> file(new ReusedFile());
        if (!file->attach(fd, mode)) return nullptr;
        file->old_end_ = old_end;
        return file;
    }
    ~ReusedFile() override { (void)close(); }

    bool flush() override {
        if (!File::flush()) return false;
        if (old_end_ > 0) {
            const std::int64_t at = tell();
            if (at < 0 || (at < old_end_ && ::ftruncate(fd(), static_cast<off_t>(at)) != 0))
                cut_failed_ = true;
            old_end_ = 0;
        }
        return !cut_failed_;
    }
    bool close() override {
        if (old_end_ > 0) (void)flush();  // a failed cut is the close's failure
        const bool closed = File::close();
        return closed && !cut_failed_;
    }
    bool seek(std::int64_t offset) override {
        if (old_end_ > 0 && !flush()) return false;  // the old bytes end where writing did
        return File::seek(offset);
    }

  private:
    ReusedFile() = default;
    std::int64_t old_end_ = 0;
    bool cut_failed_ = false;
};

// The exclusive create of path: a ready file of its directory given the name, else the create
// itself. Either fails when the name exists (EEXIST). The descriptor, or -1; old_end: where
// the bytes of a claimed file's last use end, for the first flush to cut (0 for a new file or
// one emptied here because it is not only written from its start).
int create_exclusive(const std::string& path, int flags, mode_t mode, std::int64_t& old_end) {
    old_end = 0;
    const bool written_from_start = (flags & O_ACCMODE) == O_WRONLY && (flags & O_APPEND) == 0;
    if (auto file = take_ready_file(directory_part(path), mode)) {
        if (file->length > 0 && !written_from_start && ::ftruncate(file->fd, 0) != 0) {
            drop_ready_file(*file);
            return open_with_mode(path, flags | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        }
        if (name_ready_file(*file, path)) {
            if (written_from_start) old_end = file->length;
            return file->fd;
        }
        const int error = errno;
        drop_ready_file(*file);
        if (error == EEXIST) {
            errno = error;
            return -1;
        }
    }
    return open_with_mode(path, flags | O_CREAT | O_EXCL | O_CLOEXEC, mode);
}

}  // namespace

std::unique_ptr<File> create_file(std::string_view dos_path, std::string_view mode) {
    if (mode.empty() || (mode[0] != 'w' && mode[0] != 'a')) return nullptr;
    const std::string path = host_path_for_create(dos_path);
    // Appended to or read: not written from the start over what a reused file held.
    const bool plus = mode.find('+') != std::string_view::npos;
    const int flags = plus ? O_RDWR : mode[0] == 'a' ? O_WRONLY | O_APPEND : O_WRONLY;
    std::int64_t old_end = 0;
    const int fd = create_exclusive(path, flags, kPrivateFileMode, old_end);
    if (fd < 0) return nullptr;
    note_created(path);
    return old_end > 0 ? ReusedFile::over(fd, mode, old_end) : File::adopt(fd, mode);
}

WholeFile::WholeFile(std::string_view dos_path, std::string_view bytes, bool read_only)
    : dos_path_(dos_path),
      path_(host_path_for_create(dos_path)),
      bytes_(bytes),
      mode_(read_only ? kPrivateReadOnlyMode : kPrivateFileMode) {
    const std::string dir = directory_part(path_);
    // A spent file of ours when one is kept (only read-only ones, lock files, are): renamed
    // to the name, which fails when the name exists.
    if (read_only && !on_other_device(dir)) {
        if (auto spent = take_spent_file(mode_)) {
            if (rewrite(spent->fd, bytes_)) {
                fd_ = spent->fd;
                spent_slot_ = spent->slot;
                spent_path_ = spent->path;
                written_ = true;
                return;
            }
            keep_spent_slot(*spent);
        }
    }
    make_unnamed(dir);
}

// An unnamed file in the directory (or a claimed one, written over), written, then given its name:
// the link (or rename) fails when the name exists, which makes the create exclusive.
void WholeFile::make_unnamed(const std::string& dir) {
    ready_path_.clear();
    if (auto ready = take_ready_file(dir, mode_)) {  // one made ahead, when the directory has them
        fd_ = ready->fd;
        ready_path_ = std::move(ready->path);
    } else {
        fd_ = open_with_mode(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_);
    }
    if (fd_ >= 0) {
        written_ = ready_path_.empty() ? write_whole(fd_, bytes_) : rewrite(fd_, bytes_);
        return;
    }
    fallback_ = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
}

WholeFile::~WholeFile() {
    if (spent_slot_ != 0)
        keep_spent_slot(SpentFile{fd_, spent_slot_, spent_path_});
    else if (fd_ >= 0 && !named_)
        drop_ready_file(ReadyFile{fd_, ready_path_});
    else if (fd_ >= 0)
        ::close(fd_);
}

bool WholeFile::named() {
    named_ = true;
    note_created(path_);
    return true;
}

bool WholeFile::name() {
    if (named_) return false;
    const bool later_try = std::exchange(tried_, true);
    if (later_try) path_ = host_path_for_create(dos_path_);
    if (spent_slot_ != 0) {
        if (later_try) (void)::futimens(fd_, nullptr);  // its times are those of its naming
        if (rename_no_replace_host(spent_path_, path_)) {
            free_spent_slot(SpentFile{fd_, spent_slot_, spent_path_});
            spent_slot_ = 0;
            return named();
        }
        if (errno != EXDEV) return false;  // the name exists: the test, as for a link
        const std::string dir = directory_part(path_);
        {
            const std::lock_guard<std::mutex> hold(other_devices_mutex);
            other_devices.insert(dir);
        }
        keep_spent_slot(SpentFile{fd_, spent_slot_, spent_path_});
        spent_slot_ = 0;
        written_ = false;
        make_unnamed(dir);
    }
    if (fd_ >= 0) {
        // The name is the test: a link, or a rename that never replaces.
        if (!written_ || !name_ready_file(ReadyFile{fd_, ready_path_}, path_)) return false;
        return named();
    }
    if (!fallback_) return false;
    // A file system without unnamed files: an exclusive create and one write.
    const int fd = open_with_mode(path_, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode_);
    if (fd < 0) return false;
    note_created(path_);
    if (!write_whole(fd, bytes_)) {
        ::close(fd);
        ::unlink(path_.c_str());
        fallback_ = false;  // named once: a later try has nothing left to name
        return false;
    }
    fd_ = fd;
    named_ = true;
    return true;
}

int WholeFile::take_descriptor() {
    return named_ ? std::exchange(fd_, -1) : -1;
}

bool create_file_whole(std::string_view dos_path, std::string_view bytes, bool read_only) {
    WholeFile file(dos_path, bytes, read_only);
    return file.name();
}

namespace {

// A file done with, by its descriptor: kept in a spent slot when one is free and the name is
// still that file; removed when it is; left alone (and closed) when another file has the name.
bool retire_own(int fd, const std::string& path) {
    struct stat open_file, named;
    if (::fstat(fd, &open_file) == 0) {
        if (auto spent = spent_name_for(fd, open_file.st_mode & 07777)) {
            const bool same = ::stat(path.c_str(), &named) == 0 &&
                              named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
            if (same && move_out_no_replace(path, spent->path)) {
                keep_spent_slot(*spent);
                return true;
            }
            free_spent_slot(*spent);
            if (!same) {
                ::close(fd);
                return true;
            }
        }
    }
    const bool removed = remove_host_file(path);
    ::close(fd);
    return removed;
}

// A finished file, by its name: given when this process gives and it is a small plain file
// that may be written (a lock file is not: none is claimed), else removed.
bool retire_finished(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0 ||
        st.st_size > kGivenSizeAtMost)
        return remove_host_file(path);
    std::string drop;
    if (auto given = next_given_name(drop)) {
        if (!drop.empty()) ::unlink(drop.c_str());  // unclaimed long enough
        if (move_out_no_replace(path, *given)) return true;
    }
    return remove_host_file(path);
}

}  // namespace

bool retire_file(std::string_view dos_path, int fd) {
    // One retired with its descriptor is named as its create named it (taken as written); a
    // finished one as a listing found it.
    return fd >= 0 ? retire_own(fd, host_path_for_create(dos_path))
                   : retire_finished(host_path(dos_path));
}

}  // namespace plat
