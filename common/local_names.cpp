// Reading aliases, USERS.SYS and list files (see local_names.h).
#include "common/local_names.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "common/config.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/text.h"

namespace korvo {

bool find_alias(std::string_view name, int size, std::string& value) {
    if (name.empty()) return false;
    value = ini_string("_aliases", name, "", size);
    return !value.empty();
}

bool names_list_file(std::string_view value) {
    return value.find('\\') != std::string_view::npos || value.find('/') != std::string_view::npos;
}

std::string bare_name_host(std::string_view address) {
    std::size_t cut = address.find('-');
    if (cut == std::string_view::npos) cut = address.find('=');
    std::string section(address.substr(0, cut));
    if (!ini_string(section, "MAILADDR", nullptr, kMailAddrReadSize).empty()) return kLocalHost;
    return ini_string("_SMTP", "DEFHOST", kLocalHost, kDefHostReadSize);
}

namespace {

// USERS.SYS as last read: its lines as the reader takes them (pieces of at most
// kUsersLineSize - 1 characters, line breaks dropped), and the file's state then.
struct UsersFile {
    std::mutex mutex;
    std::string path;
    std::optional<plat::FileState> state;
    std::vector<std::string> lines;
};
UsersFile users;

// File times advance in steps of the kernel's clock tick, so two changes of the same size
// close together can leave the same state: a file changed this recently is read every time.
constexpr std::int64_t kSettledNs = 2'000'000'000;

bool settled(const plat::FileState& state) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    return now - std::max(state.modified_ns, state.changed_ns) > kSettledNs;
}

// Under the mutex: the lines of the file as it is now; false when it cannot be read.
bool users_current() {
    const std::string& path = mail_config.users_sys_path;
    const std::optional<plat::FileState> now = plat::file_state(path);
    if (now && users.state == now && users.path == path && settled(*now)) return true;
    users.state.reset();
    users.lines.clear();
    auto file = plat::File::open(path, "r");
    if (!file) return false;
    std::string piece;
    while (file->gets(piece, kUsersLineSize)) {
        if (const auto nl = piece.find('\n'); nl != std::string::npos) piece.erase(nl);
        users.lines.push_back(piece);
    }
    // The state read before the file: a change while it was read makes the next call read
    // it again.
    users.path = path;
    users.state = now;
    return true;
}

}  // namespace

std::optional<bool> registered_user(std::string_view name) {
    const std::lock_guard<std::mutex> hold(users.mutex);
    if (!users_current()) return std::nullopt;
    for (const std::string& line : users.lines)
        if (plat::equal_nocase(line, name)) return true;
    return false;
}

std::optional<std::vector<std::string>> list_file_lines(std::string_view path) {
    auto file = plat::File::open(path, "r");
    if (!file) return std::nullopt;
    std::vector<std::string> lines;
    std::string piece;
    while (file->gets(piece, kListLineSize))
        lines.push_back(piece);
    return lines;
}

}  // namespace korvo
