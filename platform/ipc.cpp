// Other programs' windows: every top-level window of this process is registered under the
// runtime directory as a Unix datagram socket "<class>.<pid>.<handle>"; find_window looks
// there for windows of other programs and returns a local proxy handle; a message posted to
// a proxy travels as one datagram (message, wParam, lParam as numbers, never pointers) and
// is posted to the owner's window when it arrives, if its number is one that the programs
// post each other (kRemoteMessages); any other is dropped and reported.
//
// The directory is $KORVO_RUNTIME_DIR, else "run" in the Windows directory, so every
// program of one mail tree meets there whoever started it; it must be a directory of this user that
// no one else may enter (mode 0700), or nothing is registered or found. Registrations of dead
// processes are removed when met. Failures make find_remote return 0 and send return false. Loop
// thread only.
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/event_internal.h"
#include "platform/file_modes.h"
#include "platform/files.h"
#include "platform/ui.h"

namespace plat::ipc {
namespace {

// A datagram: magic, message, wParam, lParam.
constexpr std::uint32_t kMagic = 0x4B525731;  // "KRW1"
struct Datagram {
    std::uint32_t magic;
    std::uint32_t message;
    std::uint64_t wparam;
    std::int64_t lparam;
};
// Private message: the receiver raises its window instead of posting anything.
constexpr std::uint32_t kRaiseMessage = 0xBFFF;
// The only messages the programs post to another program's window: window commands (the
// new-mail signal WM_COMMAND 11111, commands such as Queue Status). A program's private
// messages (socket notifications, parked-session resumes) never come from outside.
constexpr UINT kRemoteMessages[] = {WM_COMMAND};

bool remote_message_allowed(std::uint32_t message) {
    return std::find(std::begin(kRemoteMessages), std::end(kRemoteMessages), message) !=
           std::end(kRemoteMessages);
}

DroppedMessageReport g_dropped_report;

struct Registration {
    int fd = -1;
    std::string path;
};

std::map<HWND, Registration> g_registrations;
int g_send_fd = -1;

bool lower_equal(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string runtime_dir_name() {
    if (const char* d = std::getenv("KORVO_RUNTIME_DIR"); d && *d) return d;
    return windows_dir() + "/run";
}

// A runtime directory, made if missing; "" when it is not safely ours.
std::string checked_dir(std::string dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT || (make_directory(dir, kPrivateDirectoryMode) != 0 && errno != EEXIST))
            return "";
        if (::lstat(dir.c_str(), &st) != 0) return "";
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid()) return "";
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), kPrivateDirectoryMode) != 0) return "";
    return dir;
}

std::string runtime_dir() {
    return checked_dir(runtime_dir_name());
}

bool fill_address(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Class names that make a file name: printable, no separator, not hidden, not a system class.
bool registrable(const std::string& class_name) {
    if (class_name.empty() || class_name[0] == '.' || class_name[0] == '#') return false;
    return std::all_of(class_name.begin(), class_name.end(), [](char c) {
        return c != '/' && static_cast<unsigned char>(c) > ' ' && c != 127;
    });
}

// "<class>.<pid>.<handle>" -> class and pid.
bool parse_name(const std::string& name, std::string& class_name, long& pid) {
    std::size_t last = name.rfind('.');
    if (last == std::string::npos || last == 0) return false;
    std::size_t middle = name.rfind('.', last - 1);
    if (middle == std::string::npos || middle == 0) return false;
    std::string pid_text = name.substr(middle + 1, last - middle - 1);
    if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    pid = std::strtol(pid_text.c_str(), nullptr, 10);
    class_name = name.substr(0, middle);
    return pid > 0;
}

int send_socket() {
    if (g_send_fd < 0) g_send_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    return g_send_fd;
}

// Sends one datagram (empty: a probe). Returns 0, or the errno of the failure.
int send_to(const std::string& path, const void* data, std::size_t size) {
    sockaddr_un addr;
    int fd = send_socket();
    if (fd < 0 || !fill_address(path, addr)) return EINVAL;
    ssize_t sent = ::sendto(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    return sent < 0 ? errno : 0;
}

bool gone(int error) {
    return error == ECONNREFUSED || error == ENOENT || error == ENOTSOCK;
}

void receive(HWND hwnd, int fd) {
    for (;;) {
        Datagram d{};
        ssize_t got = ::recv(fd, &d, sizeof d, MSG_DONTWAIT);
        if (got < 0) return;  // drained (EAGAIN) or failed
        if (got != static_cast<ssize_t>(sizeof d) || d.magic != kMagic) continue;  // probes
        if (!is_window(hwnd)) continue;
        if (d.message == kRaiseMessage) {
            bring_window_to_top(hwnd);
        } else if (remote_message_allowed(d.message)) {
            event_detail::post_local(hwnd, d.message, static_cast<WPARAM>(d.wparam),
                                     static_cast<LPARAM>(d.lparam));
        } else if (g_dropped_report) {
            g_dropped_report(d.message, static_cast<WPARAM>(d.wparam),
                             static_cast<LPARAM>(d.lparam));
        }
    }
}

pid_t g_owner_pid = 0;  // a forked child that exits must not remove its parent's windows

void remove_all_at_exit() {
    if (::getpid() != g_owner_pid) return;
    for (auto& [hwnd, r] : g_registrations)
        ::unlink(r.path.c_str());
}

}  // namespace

void register_window(HWND hwnd, const std::string& class_name) {
    if (!registrable(class_name) || g_registrations.count(hwnd)) return;
    std::string dir = runtime_dir();
    if (dir.empty()) return;
    std::string path =
        dir + "/" + class_name + "." + std::to_string(getpid()) + "." + std::to_string(hwnd);
    sockaddr_un addr;
    if (!fill_address(path, addr)) return;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    ::unlink(path.c_str());  // left by an earlier process that had our pid
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return;
    }
    // A socket's mode is its name's, which the umask cut: the owner must still send to it
    // (the directory keeps everyone else out).
    if ((creation_mask() & kPrivateFileMode) != 0) (void)::chmod(path.c_str(), kPrivateFileMode);
    static bool exit_hook = false;
    if (!exit_hook) {
        exit_hook = true;
        g_owner_pid = ::getpid();
        std::atexit(remove_all_at_exit);
    }
    g_registrations[hwnd] = Registration{fd, path};
    watch_fd(fd, POLLIN, [hwnd](int ready_fd, short) { receive(hwnd, ready_fd); });
}

void unregister_window(HWND hwnd) {
    auto it = g_registrations.find(hwnd);
    if (it == g_registrations.end()) return;
    unwatch_fd(it->second.fd);
    ::close(it->second.fd);
    ::unlink(it->second.path.c_str());
    g_registrations.erase(it);
}

HWND find_remote(const std::string& class_name) {
    return find_remote_in(runtime_dir_name(), class_name);  // which checks the directory
}

HWND find_remote_in(const std::string& runtime_dir, const std::string& class_name) {
    if (runtime_dir.empty()) return 0;
    const std::string dir = checked_dir(runtime_dir);
    if (dir.empty()) return 0;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return 0;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d))
        names.emplace_back(e->d_name);
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string found_class;
        long pid = 0;
        if (!parse_name(name, found_class, pid) || !lower_equal(found_class, class_name)) continue;
        if (pid == static_cast<long>(getpid())) continue;  // ours are found locally
        std::string path = dir + "/" + name;
        bool dead = ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
        if (!dead && gone(send_to(path, "", 0))) dead = true;  // pid reused or socket dead
        if (dead) {
            ::unlink(path.c_str());
            continue;
        }
        return event_detail::proxy_for(found_class, path);
    }
    return 0;
}

bool send(HWND proxy, UINT msg, WPARAM wp, LPARAM lp) {
    std::string path = event_detail::proxy_path(proxy);
    if (path.empty()) return false;
    Datagram d{kMagic, msg, static_cast<std::uint64_t>(wp), static_cast<std::int64_t>(lp)};
    int error = send_to(path, &d, sizeof d);
    if (error == 0) return true;
    if (gone(error)) {
        ::unlink(path.c_str());
        destroy_window(proxy);  // the proxy dies with its window
    }
    return false;
}

void set_dropped_report(DroppedMessageReport report) {
    g_dropped_report = std::move(report);
}

long remote_pid(HWND proxy) {
    std::string path = event_detail::proxy_path(proxy);
    std::string found_class;
    long pid = 0;
    if (path.empty() || !parse_name(path.substr(path.rfind('/') + 1), found_class, pid)) return 0;
    return pid;
}

std::string runtime_directory() {
    return runtime_dir();
}

void raise(HWND proxy) {
    send(proxy, kRaiseMessage, 0, 0);
}

void reset() {
    std::vector<HWND> registered;
    for (auto& [hwnd, r] : g_registrations)
        registered.push_back(hwnd);
    for (HWND hwnd : registered)
        unregister_window(hwnd);
}

}  // namespace plat::ipc

namespace plat {

HWND find_window_in(const std::string& runtime_dir, const std::string& class_name) {
    return ipc::find_remote_in(runtime_dir, class_name);
}

std::string runtime_directory() {
    return ipc::runtime_directory();
}

long window_process_id(HWND hwnd) {
    return ipc::remote_pid(hwnd);
}

}  // namespace plat
