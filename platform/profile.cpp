// The profile service over INI files. Each file is parsed once into its lines and cached;
// a read re-parses only when the file changed on disk (size, mtime, inode). Inside a
// ProfileBatch that state is looked at once per file, at the batch's first read of it, so a
// unit of work that reads many keys pays one stat, and a change made before the unit began is
// always seen. A write edits
// the cached lines (untouched lines, comments and order stay) and replaces the file through
// a temporary file and a rename, so readers in other programs never see half a file.
// Values are trimmed of surrounding blanks; an empty value reads as "" (not the default).
#include "platform/profile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/files.h"
#include "platform/text.h"

namespace plat {
namespace {

struct Stamp {
    bool exists = false;
    off_t size = 0;
    timespec mtime{};
    ino_t inode = 0;
    bool operator==(const Stamp& o) const {
        return exists == o.exists && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && inode == o.inode;
    }
};

struct IniFile {
    Stamp stamp;
    std::vector<std::string> lines;  // without line ends
    std::uint64_t checked_in = 0;    // the batch that last compared stamp with the disk
};

std::mutex cache_mutex;
std::map<std::string, IniFile> cache;

// Batches are numbered from 1 across threads (under cache_mutex), so a file checked in one
// thread's batch is checked again by another thread's; 0 is "no batch".
std::uint64_t last_batch = 0;
thread_local std::uint64_t current_batch = 0;
thread_local int batch_depth = 0;

Stamp stamp_of(const std::string& path) {
    Stamp s;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        s.exists = true;
        s.size = st.st_size;
        s.mtime = st.st_mtim;
        s.inode = st.st_ino;
    }
    return s;
}

std::string_view trim(std::string_view s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The Linux path of a profile file: a bare name lives in the Windows directory.
std::string map_profile_path(std::string_view file) {
    if (file.find_first_of("\\/:") == std::string_view::npos)
        return host_path(windows_dir() + "/" + std::string(file));
    return host_path(file);
}

// Mapped paths are remembered per name (and Windows directory): a read then costs one stat,
// the one that checks the file's state. A remembered path whose file is not there is mapped
// again, so a file created in another case since is found.
std::map<std::string, std::string> mapped;

std::string resolve(std::string_view file) {
    std::string key = windows_dir() + '|' + std::string(file);
    auto it = mapped.find(key);
    if (it != mapped.end()) return it->second;
    std::string path = map_profile_path(file);
    if (mapped.size() > 64) mapped.clear();
    mapped[key] = path;
    return path;
}

void forget_path(std::string_view file) {
    mapped.erase(windows_dir() + '|' + std::string(file));
}

// A write always looks at the disk: it must edit the lines on disk now, not the ones the batch
// began with.
enum class Check { once_per_batch, always };

IniFile& load_path(const std::string& path, Check check) {
    IniFile& ini = cache[path];
    if (check == Check::once_per_batch && current_batch != 0 && ini.checked_in == current_batch)
        return ini;
    ini.checked_in = current_batch;
    Stamp now = stamp_of(path);
    if (now == ini.stamp && (now.exists || ini.lines.empty())) return ini;
    ini.lines.clear();
    ini.stamp = now;
    if (!now.exists) return ini;
    auto f = File::open(path, "r");
    if (!f) return ini;
    std::string piece, line;
    while (f->gets(piece, 4096)) {
        line += piece;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            ini.lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty()) ini.lines.push_back(line);
    return ini;
}

// The cached contents of a profile file by its name; path receives its Linux path.
IniFile& load(std::string_view file, std::string& path, Check check = Check::once_per_batch) {
    path = resolve(file);
    IniFile& ini = load_path(path, check);
    if (ini.stamp.exists) return ini;
    forget_path(file);
    path = resolve(file);
    return load_path(path, check);
}

// A section header "[name]" gives the name; other lines give nullopt.
bool section_name(const std::string& line, std::string_view& name) {
    std::string_view t = trim(line);
    if (t.size() < 2 || t.front() != '[') return false;
    std::size_t close = t.find(']');
    if (close == std::string_view::npos) return false;
    name = trim(t.substr(1, close - 1));
    return true;
}

bool key_of(const std::string& line, std::string_view& key, std::string_view& value) {
    std::string_view t = trim(line);
    if (t.empty() || t.front() == ';') return false;
    std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) return false;
    key = trim(t.substr(0, eq));
    value = trim(t.substr(eq + 1));
    return true;
}

// Finds the line of a key; section_end is the index after the section's last line (or npos
// when the section is missing).
struct Place {
    std::size_t section = std::string::npos;
    std::size_t section_end = std::string::npos;
    std::size_t key = std::string::npos;
};

Place locate(const IniFile& ini, std::string_view section, std::string_view key) {
    Place p;
    bool inside = false;
    for (std::size_t i = 0; i < ini.lines.size(); ++i) {
        std::string_view name, k, v;
        if (section_name(ini.lines[i], name)) {
            if (inside) break;
            if (plat::equal_nocase(name, section)) {
                inside = true;
                p.section = i;
                p.section_end = i + 1;
            }
            continue;
        }
        if (!inside) continue;
        if (!trim(ini.lines[i]).empty()) p.section_end = i + 1;
        if (p.key == std::string::npos && key_of(ini.lines[i], k, v) && plat::equal_nocase(k, key))
            p.key = i;
    }
    return p;
}

bool save(const std::string& path, IniFile& ini) {
    std::string temp = path + ".new" + std::to_string(::getpid());
    auto f = File::open(temp, "w");
    if (!f) return false;
    bool ok = true;
    for (const std::string& line : ini.lines)
        ok = ok && f->write(line) && f->write("\n");
    // The new text is on disk before its name replaces the old file's, so a crash leaves the
    // old file or the new one, never an empty one.
    ok = ok && f->sync();
    ok = f->close() && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        ini.stamp = Stamp{};  // re-read from disk next time
        ini.checked_in = 0;
        return false;
    }
    ini.stamp = stamp_of(path);
    // The rename itself: a failed directory sync is reported, though the new text is in place.
    return sync_directory_of(path);
}

}  // namespace

ProfileBatch::ProfileBatch() {
    if (batch_depth++ > 0) return;
    std::lock_guard<std::mutex> guard(cache_mutex);
    current_batch = ++last_batch;
}

ProfileBatch::~ProfileBatch() {
    if (--batch_depth == 0) current_batch = 0;
}

int get_private_profile_string(std::string_view section, std::string_view key,
                               const char* default_text, std::string& out, int size,
                               std::string_view file) {
    out.clear();
    if (size <= 0) return 0;
    std::lock_guard<std::mutex> guard(cache_mutex);
    std::string path;
    IniFile& ini = load(file, path);
    Place p = locate(ini, section, key);
    std::string_view value = default_text ? std::string_view(default_text) : std::string_view();
    if (p.key != std::string::npos) {
        std::string_view k;
        key_of(ini.lines[p.key], k, value);
    }
    std::size_t limit = static_cast<std::size_t>(size - 1);
    out.assign(value.substr(0, limit));
    return static_cast<int>(out.size());
}

int get_private_profile_int(std::string_view section, std::string_view key, int default_value,
                            std::string_view file) {
    std::string text;
    if (get_private_profile_string(section, key, nullptr, text, 256, file) == 0)
        return default_value;
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 100000000L)
        value = value * 10 + (text[i++] - '0');
    return static_cast<int>(negative ? -value : value);
}

bool write_private_profile_string(std::string_view section, std::string_view key, const char* value,
                                  std::string_view file) {
    std::lock_guard<std::mutex> guard(cache_mutex);
    std::string path;
    IniFile& ini = load(file, path, Check::always);
    Place p = locate(ini, section, key);
    if (!value) {
        if (p.key == std::string::npos) return true;
        ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(p.key));
        return save(path, ini);
    }
    std::string line = std::string(key) + "=" + value;
    if (p.key != std::string::npos) {
        std::string_view existing, old_value;
        key_of(ini.lines[p.key], existing, old_value);
        ini.lines[p.key] = std::string(existing) + "=" + value;  // the key keeps its spelling
    } else if (p.section != std::string::npos) {
        ini.lines.insert(ini.lines.begin() + static_cast<std::ptrdiff_t>(p.section_end), line);
    } else {
        if (!ini.lines.empty() && !trim(ini.lines.back()).empty()) ini.lines.emplace_back();
        ini.lines.push_back("[" + std::string(section) + "]");
        ini.lines.push_back(line);
    }
    return save(path, ini);
}

std::vector<std::string> get_private_profile_sections(std::string_view file) {
    std::lock_guard<std::mutex> guard(cache_mutex);
    std::vector<std::string> names;
    std::string path;
    for (const std::string& line : load(file, path).lines) {
        std::string_view name;
        if (section_name(line, name)) names.emplace_back(name);
    }
    return names;
}

std::vector<std::string> get_private_profile_keys(std::string_view section, std::string_view file) {
    std::lock_guard<std::mutex> guard(cache_mutex);
    std::vector<std::string> keys;
    bool inside = false;
    std::string path;
    for (const std::string& line : load(file, path).lines) {
        std::string_view name, key, value;
        if (section_name(line, name)) {
            if (inside) break;
            inside = plat::equal_nocase(name, section);
        } else if (inside && key_of(line, key, value)) {
            keys.emplace_back(key);
        }
    }
    return keys;
}

bool delete_private_profile_section(std::string_view section, std::string_view file) {
    std::lock_guard<std::mutex> guard(cache_mutex);
    std::string path;
    IniFile& ini = load(file, path, Check::always);
    Place p = locate(ini, section, "");
    if (p.section == std::string::npos) return true;
    // The section runs to the next section header (blank lines after its last key go too).
    std::size_t end = p.section + 1;
    std::string_view name;
    while (end < ini.lines.size() && !section_name(ini.lines[end], name))
        ++end;
    // The blank line that a write put before the section goes with it.
    std::size_t begin = p.section;
    if (begin > 0 && trim(ini.lines[begin - 1]).empty()) --begin;
    ini.lines.erase(ini.lines.begin() + static_cast<std::ptrdiff_t>(begin),
                    ini.lines.begin() + static_cast<std::ptrdiff_t>(end));
    return save(path, ini);
}

std::string profile_host_path(std::string_view file) {
    return resolve(file);
}

void reset_profile_cache() {
    std::lock_guard<std::mutex> guard(cache_mutex);
    cache.clear();
}

}  // namespace plat
