// Reading aliases, USERS.SYS and list files (see local_names.h).
#include "common/local_names.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>

#include "common/config.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/text.h"

namespace korvo {

bool alias_key(std::string_view name, int size, std::string& value) {
    if (name.empty()) return false;
    value = ini_string("_aliases", name, "", size);
    return !value.empty();
}

bool find_alias(std::string_view name, int size, std::string& value) {
    if (name.empty()) return false;
    value = ini_string("_aliases", name, "", size);
    // Every site takes mail for postmaster: without its alias (and without a user of that
    // name) it stands for the administrator.
    if (value.empty() && plat::equal_nocase(name, kPostmasterName) && registered_user(name) != true)
        value = postmaster_fallback(size);
    return !value.empty();
}

bool names_list_file(std::string_view value) {
    return value.find('\\') != std::string_view::npos ||
           value.find('/') != std::string_view::npos || value.starts_with('|');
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

std::string postmaster_fallback(int size) {
    std::string admin = ini_string("_GLOBAL", "ADMIN", "", size);
    if (!admin.empty()) return admin;
    const std::lock_guard<std::mutex> hold(users.mutex);
    if (!users_current()) return "";
    for (const std::string& line : users.lines)
        if (!line.empty()) return line.substr(0, static_cast<std::size_t>(std::max(size - 1, 0)));
    return "";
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

bool names_member(std::string_view line) {
    return line.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

ListRead read_list(std::string_view value) {
    ListRead read;
    if (value.starts_with('|')) {
        read.fault = ListFault::not_a_list;
        return read;
    }
    // Looked at before it is opened: opening a FIFO would wait for a writer.
    std::error_code error;
    const auto status = std::filesystem::status(plat::host_path(value), error);
    if (status.type() == std::filesystem::file_type::not_found) {
        read.fault = ListFault::missing;
        return read;
    }
    if (error) {
        read.fault = ListFault::unreadable;
        return read;
    }
    if (status.type() != std::filesystem::file_type::regular) {
        read.fault = ListFault::not_a_list;
        return read;
    }
    auto file = plat::File::open(value, "r");
    if (!file) {
        read.fault = errno == ENOENT ? ListFault::missing : ListFault::unreadable;
        return read;
    }
    std::string piece;
    while (file->gets(piece, kListLineSize))
        read.lines.push_back(piece);
    if (file->error()) {
        read.lines.clear();
        read.fault = ListFault::unreadable;
    } else if (std::none_of(read.lines.begin(), read.lines.end(), names_member)) {
        read.lines.clear();
        read.fault = ListFault::empty;
    }
    return read;
}

const char* list_fault_text(ListFault fault) {
    switch (fault) {
        case ListFault::none:
            return "is a list";
        case ListFault::missing:
            return "is missing";
        case ListFault::empty:
            return "is empty";
        case ListFault::not_a_list:
            return "is not a list file";
        case ListFault::unreadable:
            return "cannot be read";
    }
    return "";
}

}  // namespace korvo
