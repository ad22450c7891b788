// The spool's instance lock (see instance.h): an fcntl write lock on KORVOD.PID, kept on a
// descriptor that stays open (and is closed on exec, so korvod1 does not inherit it) until
// the process ends, when the system drops the lock whatever way the process ended.
#include "server/instance.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/config.h"
#include "platform/event.h"
#include "platform/file_modes.h"
#include "platform/files.h"

namespace korvo::server {
namespace {

constexpr std::size_t kInstanceFileLimit = 4096;

int g_instance_fd = -1;

std::string read_all(int fd) {
    std::string text;
    char buffer[512];
    ssize_t n;
    while (text.size() < kInstanceFileLimit &&
           (n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

bool write_all(int fd, const std::string& text) {
    if (::ftruncate(fd, 0) != 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

InstanceClaim claim_instance() {
    InstanceClaim claim;
    plat::make_dir(mail_config.mail_dir);
    plat::make_dir(mail_config.spool_dir);
    const std::string path = plat::host_path(mail_config.spool_dir + "\\" + kInstanceFileName);
    int fd = plat::open_with_mode(path, O_RDWR | O_CREAT | O_CLOEXEC, plat::kPrivateFileMode);
    if (fd < 0) {
        claim.claimed = true;
        claim.spool_usable = errno != ENOENT && errno != ENOTDIR;
        return claim;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) == 0) {
        // Ours: the file names this process and where its windows are found.
        if (!write_all(fd, std::to_string(::getpid()) + "\n" + plat::runtime_directory() + "\n")) {
            // The lock alone keeps a second server out; the raise just will not find us.
        }
        g_instance_fd = fd;
        claim.claimed = true;
        return claim;
    }
    struct flock holder {};
    holder.l_type = F_WRLCK;
    holder.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK)
        claim.holder_pid = static_cast<long>(holder.l_pid);
    const std::string text = read_all(fd);
    ::close(fd);
    const std::size_t line_end = text.find('\n');
    if (line_end != std::string::npos) {
        const std::size_t dir_end = text.find('\n', line_end + 1);
        if (dir_end != std::string::npos)
            claim.holder_runtime_dir = text.substr(line_end + 1, dir_end - line_end - 1);
        if (claim.holder_pid == 0) claim.holder_pid = std::atol(text.substr(0, line_end).c_str());
    }
    return claim;
}

}  // namespace korvo::server
