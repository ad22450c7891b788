// DOS path mapping and the small file operations the programs use on DOS paths.
//
// host_path() never fails: a component that matches nothing on disk is kept as written, so
// the operation that follows (open, create, remove) reports the failure itself.
#include "platform/files.h"
#include "platform/file_modes.h"
#include "platform/text.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plat {
namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

void make_dirs(const std::string& path) {
    std::string partial;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || (path[i] == '/' && i > 0)) {
            partial = path.substr(0, i);
            (void)make_directory(partial, kPrivateDirectoryMode);
        }
    }
}

// The names of one directory by their lower-case form, read again only when the directory
// changed (its mtime or inode), so a busy spool is not scanned for every missing name.
struct Listing {
    timespec mtime{};
    ino_t inode = 0;
    std::unordered_map<std::string, std::string> by_lower;
};
constexpr std::size_t kListingCacheLimit = 64;
constexpr std::size_t kPrefixCacheLimit = 256;

std::mutex cache_mutex;
std::unordered_map<std::string, Listing> listings;
std::unordered_map<std::string, std::string> prefixes;  // mapped directory prefixes

// The last component that host_path() looked up in a listing on this thread because it did
// not exist as written: note_created() uses it to keep that listing current.
struct Miss {
    bool valid = false;
    std::string dir;
    timespec mtime{};  // the directory's state the listing was checked against
};
thread_local Miss last_miss;
// Set when a lookup met a directory that is not there (host_path then maps afresh).
thread_local bool last_dir_missing = false;

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The entry of dir whose name equals name without case, or "" when there is none.
std::string find_nocase(const std::string& dir, const std::string& name) {
    const std::string path = dir.empty() ? "." : dir;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        last_dir_missing = true;
        return std::string();
    }
    std::lock_guard<std::mutex> guard(cache_mutex);
    if (listings.size() > kListingCacheLimit && !listings.count(path)) listings.clear();
    Listing& listing = listings[path];
    if (listing.inode != st.st_ino || !same_time(listing.mtime, st.st_mtim)) {
        listing.by_lower.clear();
        listing.inode = st.st_ino;
        listing.mtime = st.st_mtim;
        if (DIR* d = ::opendir(path.c_str())) {
            while (dirent* e = ::readdir(d))
                listing.by_lower.emplace(ascii_lower(std::string_view(e->d_name)), e->d_name);
            ::closedir(d);
        }
    }
    auto it = listing.by_lower.find(ascii_lower(std::string_view(name)));
    if (it != listing.by_lower.end()) return it->second;
    last_miss = Miss{true, path, listing.mtime};
    return std::string();
}

// Appends one component to a Linux directory path, matching it without case when the name
// as written does not exist.
std::string join_component(const std::string& dir, const std::string& name) {
    std::string base = dir.empty() ? std::string() : (dir == "/" ? dir : dir + "/");
    std::string candidate = base + name;
    if (name == "." || name == ".." || exists(candidate)) return candidate;
    std::string found = find_nocase(dir, name);
    return found.empty() ? candidate : base + found;
}

bool is_directory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string drive_root(char letter) {
    char lower = static_cast<char>(letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a' : letter);
    char upper = static_cast<char>(lower - 'a' + 'A');
    std::string var = std::string("KORVO_DRIVE_") + upper;
    const char* configured = std::getenv(var.c_str());
    std::string root =
        configured && *configured ? configured : windows_dir() + "/drive_" + std::string(1, lower);
    if (!exists(root)) make_dirs(root);
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

}  // namespace

std::string windows_dir_name() {
    const char* configured = std::getenv("KORVO_WINDIR");
    std::string dir;
    if (configured && *configured) {
        dir = configured;
    } else {
        const char* home = std::getenv("HOME");
        dir = std::string(home && *home ? home : "/tmp") + "/.korvo";
    }
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::string windows_dir() {
    const std::string dir = windows_dir_name();
    // Checked (and made) once for each directory the environment names.
    static thread_local std::string checked;
    if (dir != checked) {
        if (!exists(dir)) make_dirs(dir);
        checked = dir;
    }
    return dir;
}

namespace {

std::string map_path(std::string_view dos, bool trust_prefix, bool last_as_written) {
    last_miss.valid = false;
    last_dir_missing = false;
    std::string root;
    std::size_t pos = 0;
    if (!dos.empty() && dos[0] == '/') {
        root = "/";
        pos = 1;
    } else if (dos.size() >= 2 && dos[1] == ':' &&
               ((dos[0] >= 'A' && dos[0] <= 'Z') || (dos[0] >= 'a' && dos[0] <= 'z'))) {
        root = drive_root(dos[0]);
        pos = 2;
    } else if (!dos.empty() && dos[0] == '\\') {
        root = drive_root('C');
        pos = 1;
    }
    // The directory part is mapped once and remembered; only the last component is looked
    // up every time.
    std::size_t last = dos.find_last_of("\\/");
    std::string path = root;
    std::size_t name_start = pos;
    if (!root.empty() && last != std::string_view::npos && last >= pos) {
        std::string key = root + '|' + std::string(dos.substr(pos, last - pos));
        if (trust_prefix) {
            std::lock_guard<std::mutex> guard(cache_mutex);
            auto it = prefixes.find(key);
            if (it != prefixes.end()) path = it->second;
        }
        if (path != root) {
            name_start = last + 1;
        } else {
            path = root;
            for (std::size_t p = pos; p < last;) {
                while (p < last && is_separator(dos[p]))
                    ++p;
                std::size_t end = p;
                while (end < last && !is_separator(dos[end]))
                    ++end;
                if (end > p) path = join_component(path, std::string(dos.substr(p, end - p)));
                p = end;
            }
            if (is_directory(path)) {
                std::lock_guard<std::mutex> guard(cache_mutex);
                if (prefixes.size() > kPrefixCacheLimit) prefixes.clear();
                prefixes[key] = path;
            }
            name_start = last + 1;
        }
    }
    pos = name_start;
    while (pos < dos.size()) {
        while (pos < dos.size() && is_separator(dos[pos]))
            ++pos;
        std::size_t end = pos;
        while (end < dos.size() && !is_separator(dos[end]))
            ++end;
        if (end > pos) {
            std::string name(dos.substr(pos, end - pos));
            bool last_component = dos.find_first_not_of("\\/", end) == std::string_view::npos;
            if (last_as_written && last_component)
                path = path.empty() ? name : (path == "/" ? path + name : path + "/" + name);
            else
                path = join_component(path, name);
        }
        pos = end;
    }
    if (path.empty()) path = ".";
    return path;
}

// Whether a listing of dir is remembered. Only then do our own changes of the directory
// need its state before and after them (to bring the listing up to date); a listing found out
// of date is dropped, so a directory that others change keeps costing nothing until it is
// searched again.
bool listing_kept(const std::string& dir) {
    std::lock_guard<std::mutex> guard(cache_mutex);
    return listings.count(dir) > 0;
}

// The remembered listing of dir, if it still describes the directory as it was at `before`
// (its state just before our own change): it takes the change and the directory's new state.
// Otherwise it is dropped, to be read again at the next lookup.
void update_listing(const std::string& dir, const struct stat& before, const std::string& removed,
                    const std::string& added) {
    struct stat after;
    if (::stat(dir.c_str(), &after) != 0) return;
    std::lock_guard<std::mutex> guard(cache_mutex);
    auto it = listings.find(dir);
    if (it == listings.end()) return;
    if (it->second.inode != before.st_ino || !same_time(it->second.mtime, before.st_mtim)) {
        listings.erase(it);
        return;
    }
    it->second.mtime = after.st_mtim;
    if (!removed.empty()) it->second.by_lower.erase(ascii_lower(std::string_view(removed)));
    if (!added.empty()) it->second.by_lower.emplace(ascii_lower(std::string_view(added)), added);
}

std::string name_part(const std::string& host) {
    std::size_t slash = host.rfind('/');
    return slash == std::string::npos ? host : host.substr(slash + 1);
}

}  // namespace

std::string directory_part(const std::string& host) {
    std::size_t slash = host.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : host.substr(0, slash));
}

std::string host_path(std::string_view dos) {
    // A remembered directory is trusted while it is there; a lookup that finds it gone maps
    // the whole path again from the start.
    std::string path = map_path(dos, true, false);
    if (last_dir_missing) path = map_path(dos, false, false);
    return path;
}

std::string host_path_for_create(std::string_view dos) {
    std::string path = map_path(dos, true, true);
    if (last_dir_missing) path = map_path(dos, false, true);
    // The directory's state now, so that note_created() can bring a listing that was current
    // up to date with the new name instead of leaving it to be read again.
    const std::string dir = directory_part(path);
    struct stat st;
    if (listing_kept(dir) && ::stat(dir.c_str(), &st) == 0) last_miss = Miss{true, dir, st.st_mtim};
    return path;
}

std::string on_disk_spelling(std::string_view dos) {
    std::string host = host_path(dos);
    std::size_t cut = dos.find_last_of("\\/");
    std::size_t start =
        cut == std::string_view::npos ? (dos.size() >= 2 && dos[1] == ':' ? 2 : 0) : cut + 1;
    std::string written(dos.substr(start));
    std::string found = name_part(host);
    if (found == written ||
        ascii_lower(std::string_view(found)) != ascii_lower(std::string_view(written)))
        return std::string(dos);
    return std::string(dos.substr(0, start)) + found;
}

void note_created(const std::string& host) {
    Miss miss = last_miss;
    last_miss.valid = false;
    std::string dir = directory_part(host);
    std::string name = name_part(host);
    if (!miss.valid || miss.dir != dir) return;
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return;
    std::lock_guard<std::mutex> guard(cache_mutex);
    auto it = listings.find(dir);
    if (it == listings.end()) return;
    if (!same_time(it->second.mtime, miss.mtime)) {
        listings.erase(it);
        return;
    }
    it->second.mtime = st.st_mtim;
    it->second.by_lower.emplace(ascii_lower(std::string_view(name)), name);
}

bool is_link(std::string_view dos_path) {
    struct stat st {};
    return ::lstat(host_path(dos_path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool same_file(int fd, const std::string& host) {
    struct stat open_file, named;
    return ::fstat(fd, &open_file) == 0 && ::stat(host.c_str(), &named) == 0 &&
           open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

std::int64_t linked_file_size(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_nlink == 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool file_exists(std::string_view dos_path) {
    return ::access(host_path(dos_path).c_str(), F_OK) == 0;
}

bool file_exists_as_written(std::string_view dos_path) {
    return ::access(host_path_for_create(dos_path).c_str(), F_OK) == 0;
}

bool is_stream(std::string_view dos_path) {
    struct stat st {};
    if (::stat(host_path(dos_path).c_str(), &st) != 0) return false;
    return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode);
}

bool make_dir(std::string_view dos_path) {
    return make_directory(host_path(dos_path), kPrivateDirectoryMode) == 0;
}

bool write_whole(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

namespace {

// Takes the name at path out of its directory by `change` (a removal, or a move elsewhere),
// keeping a remembered listing of the directory current. False when the change fails.
template <class Change>
bool take_name_out(const std::string& path, Change change) {
    const std::string dir = directory_part(path);
    struct stat before;
    const bool known = listing_kept(dir) && ::stat(dir.c_str(), &before) == 0;
    if (!change()) return false;
    if (known) update_listing(dir, before, name_part(path), std::string());
    return true;
}

}  // namespace

bool remove_host_file(const std::string& path) {
    return take_name_out(path, [&] { return ::unlink(path.c_str()) == 0; });
}

bool rename_no_replace_host(const std::string& from, const std::string& to) {
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool move_out_no_replace(const std::string& from, const std::string& to) {
    return take_name_out(from, [&] { return rename_no_replace_host(from, to); });
}

bool append_to_file(int fd, std::string_view bytes) {
    return ::lseek(fd, 0, SEEK_END) >= 0 && write_whole(fd, bytes);
}

bool remove_file(std::string_view dos_path) {
    return remove_host_file(host_path(dos_path));
}

namespace {

bool rename_mapped(const std::string& source, const std::string& target) {
    std::string dir = directory_part(source);
    struct stat before;
    bool known = listing_kept(dir) && ::stat(dir.c_str(), &before) == 0;
    if (::rename(source.c_str(), target.c_str()) != 0) return false;
    if (known && directory_part(target) == dir)
        update_listing(dir, before, name_part(source), name_part(target));
    return true;
}

}  // namespace

bool rename_file(std::string_view from, std::string_view to) {
    return rename_mapped(host_path(from), host_path(to));
}

bool rename_to_own_name(std::string_view from, std::string_view to) {
    return rename_mapped(host_path(from), host_path_for_create(to));
}

bool rename_no_replace(std::string_view from, std::string_view to) {
    return rename_no_replace_host(host_path(from), host_path(to));
}

std::optional<FileId> file_id(std::string_view dos_path) {
    struct stat st;
    if (::stat(host_path(dos_path).c_str(), &st) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FileState> file_state(std::string_view dos_path) {
    struct stat st;
    if (::stat(host_path(dos_path).c_str(), &st) != 0) return std::nullopt;
    auto ns = [](const timespec& t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    return FileState{{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
                     static_cast<std::int64_t>(st.st_size),
                     ns(st.st_mtim),
                     ns(st.st_ctim)};
}

bool set_read_only(std::string_view dos_path, bool read_only) {
    return ::chmod(host_path(dos_path).c_str(),
                   read_only ? kPrivateReadOnlyMode : kPrivateFileMode) == 0;
}

std::optional<std::int64_t> file_size(std::string_view dos_path) {
    struct stat st;
    if (::stat(host_path(dos_path).c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

std::optional<std::int64_t> file_mtime(std::string_view dos_path) {
    struct stat st;
    if (::stat(host_path(dos_path).c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_mtime);
}

bool sync_directory_of(std::string_view dos_path) {
    const std::string dir = directory_part(host_path(dos_path));
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::string current_directory() {
    std::vector<char> buffer(4096);
    if (!::getcwd(buffer.data(), buffer.size())) return ".";
    return buffer.data();
}

std::string temp_file_name(std::string_view prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    std::string pattern = dir + "/" + std::string(prefix) + "XXXXXX.tmp";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemps(name.data(), 4);
    if (fd < 0) return std::string();
    (void)keep_mode(fd, kPrivateFileMode);
    ::close(fd);
    return name.data();
}

std::optional<std::uint64_t> free_space(std::string_view dos_path) {
    struct statvfs info {};
    if (::statvfs(host_path(dos_path).c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace plat
