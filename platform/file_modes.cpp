// Files and directories made with the mode asked for, whatever the umask (see file_modes.h).
#include "platform/file_modes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <fstream>
#include <string>

namespace plat {
namespace {

// Linux 4.7 and later show the mask in /proc/self/status; umask() could read it only by
// changing it.
mode_t read_creation_mask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Umask:", 0) != 0) continue;
        try {
            return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8) & 0777);
        } catch (const std::exception&) {
            break;
        }
    }
    return 077;
}

bool makes_a_file(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

}  // namespace

mode_t creation_mask() {
    static const mode_t mask = read_creation_mask();
    return mask;
}

bool keep_mode(int fd, mode_t mode) {
    return (creation_mask() & mode) == 0 || ::fchmod(fd, mode) == 0;
}

int open_with_mode(const std::string& path, int flags, mode_t mode) {
    if (!makes_a_file(flags) || (creation_mask() & mode) == 0)
        return ::open(path.c_str(), flags, mode);
    // Only a file this call made is given the mode: an exclusive create says so, and an
    // existing file is then opened as it is. A file removed between the two tries is made.
    const bool exclusive = (flags & O_EXCL) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    for (;;) {
        const int fd = ::open(path.c_str(), exclusive ? flags : flags | O_EXCL, mode);
        if (fd >= 0) {
            if (!keep_mode(fd, mode)) {
                const int error = errno;
                ::close(fd);
                if ((flags & O_TMPFILE) != O_TMPFILE) ::unlink(path.c_str());
                errno = error;
                return -1;
            }
            return fd;
        }
        if (exclusive || errno != EEXIST) return -1;
        const int existing = ::open(path.c_str(), flags & ~O_CREAT);
        if (existing >= 0 || errno != ENOENT) return existing;
    }
}

int make_directory(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0) return -1;
    if ((creation_mask() & mode) == 0) return 0;
    // Through a descriptor that is sure to be the directory just made (not a link put in its
    // place), and one that needs no permission on it (a mask of 0777 leaves it none).
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool kept =
        fd >= 0 && ::chmod(("/proc/self/fd/" + std::to_string(fd)).c_str(), mode) == 0;
    const int error = errno;
    if (fd >= 0) ::close(fd);
    errno = error;
    return kept ? 0 : -1;
}

}  // namespace plat
