// Reading a secret file (see secret.h). The checks are made on the opened descriptor, so the
// file that was checked is the file that is read; a symbolic link is not followed.
#include "common/secret.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace korvo {

namespace {

constexpr std::size_t kSecretLimit = 1024;  // bytes read of a secret file

}  // namespace

std::optional<std::string> read_secret_file(const std::string& dos_path, std::string& why) {
    const std::string path = plat::host_path(dos_path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot be opened";
        return std::nullopt;
    }
    struct stat info {};
    std::optional<std::string> secret;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        why = "is not a regular file";
    } else if (info.st_uid != ::geteuid()) {
        why = "does not belong to this user";
    } else if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        why = "can be read or written by others (mode must be 0600)";
    } else {
        std::string text(kSecretLimit, '\0');
        const ssize_t got = ::read(fd, text.data(), text.size());
        if (got < 0) {
            why = "cannot be read";
        } else {
            text.resize(static_cast<std::size_t>(got));
            text.resize(text.find_first_of("\r\n") == std::string::npos
                            ? text.size()
                            : text.find_first_of("\r\n"));
            secret = std::move(text);
        }
    }
    ::close(fd);
    return secret;
}

}  // namespace korvo
