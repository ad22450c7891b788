// Maildir delivery (see maildir.h): tmp/ file, fsync, link into new/, directory sync.
#include "delivery/maildir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/host.h"
#include "common/log.h"
#include "platform/event.h"
#include "platform/file_modes.h"
#include "platform/files.h"

namespace korvo {

namespace {

constexpr const char* kFolders[] = {"tmp", "new", "cur"};

// A name part may not hold "/" or ":" (the flags' separator); this host's name is used as given
// otherwise.
std::string safe_host_part() {
    std::string host = local_host_name.empty() ? std::string("localhost") : local_host_name;
    for (char& c : host) {
        if (c == '/' || c == ':') c = '_';
    }
    return host;
}

std::string unique_name() {
    static unsigned counter = 0;
    timeval now{};
    ::gettimeofday(&now, nullptr);
    return std::to_string(now.tv_sec) + ".M" + std::to_string(now.tv_usec) + "P" +
           std::to_string(::getpid()) + "Q" + std::to_string(++counter) + "." + safe_host_part();
}

// A directory of ours at path: made (and given to owner) when missing; false with errno when it
// is missing and cannot be made, or is something else (a symbolic link among them).
bool have_directory(const std::string& path, const std::optional<std::pair<uid_t, gid_t>>& owner) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        return false;
    }
    if (errno != ENOENT) return false;
    if (plat::make_directory(path, plat::kPrivateDirectoryMode) != 0 && errno != EEXIST)
        return false;
    if (owner && ::geteuid() == 0 && ::lchown(path.c_str(), owner->first, owner->second) != 0)
        return false;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_passing(int error) {
    return error == ENOSPC || error == EDQUOT || error == EIO || error == EMFILE ||
           error == ENFILE || error == ENOMEM || error == EINTR;
}

}  // namespace

bool is_maildir(std::string_view path) {
    return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

MaildirResult deliver_to_maildir(const std::string& dos_path, std::string_view sender,
                                 std::string_view text,
                                 const std::optional<std::pair<uid_t, gid_t>>& owner,
                                 const std::function<void(std::string_view)>& before_link) {
    const plat::HWND window = plat::main_window();
    std::string root = plat::host_path(dos_path.substr(0, dos_path.size() - 1));
    auto fail = [&](const char* what, const std::string& path) {
        const int error = errno;
        log_line(window, "[E] Maildir %s: failed to %s %s: %s", dos_path.c_str(), what,
                 path.c_str(), std::strerror(error));
        return is_passing(error) ? MaildirResult::try_later : MaildirResult::failed;
    };
    if (!have_directory(root, owner)) return fail("use", root);
    for (const char* folder : kFolders) {
        if (!have_directory(root + "/" + folder, owner)) return fail("use", root + "/" + folder);
    }
    // The separator names the sender's address; SMTP parameters after its ">" are no part
    // of it.
    const auto gt = sender.find('>');
    std::string address(gt == std::string_view::npos ? sender : sender.substr(0, gt + 1));
    if (!address.starts_with("<")) address = "<" + address + ">";
    const std::string name = unique_name();
    const std::string temp = root + "/tmp/" + name;
    const std::string final_name = root + "/new/" + name;
    const int fd = plat::open_with_mode(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                        plat::kPrivateFileMode);
    if (fd < 0) return fail("create", temp);
    bool ok = !(owner && ::geteuid() == 0 && ::fchown(fd, owner->first, owner->second) != 0);
    ok = ok && plat::append_to_file(fd, "Return-Path: " + address + "\n" + std::string(text)) &&
         ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(temp.c_str());
        errno = error;
        return fail("write", temp);
    }
    if (before_link) before_link(name);
    // The link fails when the name is taken, where a rename would replace another message.
    if (::link(temp.c_str(), final_name.c_str()) != 0) {
        const MaildirResult result = fail("link", final_name);
        ::unlink(temp.c_str());
        return result;
    }
    ::unlink(temp.c_str());
    if (!plat::sync_directory_of(final_name)) return fail("sync", root + "/new");
    return MaildirResult::delivered;
}

bool maildir_holds(const std::string& dos_path, std::string_view name) {
    const std::string root = plat::host_path(dos_path.substr(0, dos_path.size() - 1));
    struct stat st;
    if (::lstat((root + "/new/" + std::string(name)).c_str(), &st) == 0) return true;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root + "/cur", error)) {
        const std::string file = entry.path().filename().string();
        if (file == name || (file.starts_with(name) && file[name.size()] == ':')) return true;
    }
    return false;
}

}  // namespace korvo
