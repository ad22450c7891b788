// A change made whole or not at all (see change.h).
#include "admin/change.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "common/config.h"
#include "common/exit_status.h"
#include "common/lock.h"
#include "platform/file.h"
#include "platform/file_modes.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/profile.h"

namespace korvo::admin {
namespace {

// The size of one read, not a limit on a line: read_lines joins the pieces of a longer one.
constexpr int kLinePiece = 4096;

// Byte for byte, so that undo() can put back exactly what was there. An empty file gives an empty
// string, which undo() tells apart from nullopt.
std::optional<std::string> read_bytes(const std::string& host_path) {
    std::ifstream in(host_path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes bytes to a Linux path through a temporary name and a rename.
bool write_bytes(const std::string& host_path, const std::string& bytes) {
    const std::string temp = host_path + ".undo" + std::to_string(::getpid());
    const int fd = plat::open_with_mode(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                                        plat::kPrivateFileMode);
    if (fd < 0) return false;
    const bool written = plat::write_whole(fd, bytes);
    // The close comes first in the test so that the descriptor is closed even after a failed
    // write.
    if (::close(fd) != 0 || !written) {
        ::unlink(temp.c_str());
        return false;
    }
    return ::rename(temp.c_str(), host_path.c_str()) == 0;
}

bool write_lines(const std::string& dos_path, const std::vector<std::string>& lines) {
    auto out = plat::File::open(dos_path, "w");
    if (!out) return false;
    bool ok = true;
    for (const std::string& line : lines)
        ok = ok && out->write(line) && out->write("\n");
    // sync() and close() stand before "&& ok" so that both run even when a write has failed.
    ok = out->sync() && ok;
    return out->close() && ok;
}

bool is_directory(const std::string& host_path) {
    struct stat st {};
    return ::stat(host_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<std::vector<std::string>> read_lines(const std::string& dos_path) {
    auto in = plat::File::open(dos_path, "r");
    if (!in) return std::nullopt;
    std::vector<std::string> lines;
    std::string piece, line;
    while (in->gets(piece, kLinePiece)) {
        line += piece;
        if (line.back() != '\n') continue;
        line.pop_back();
        lines.push_back(line);
        line.clear();
    }
    // A read that failed part way (a directory by the name, an I/O error) is no register.
    if (in->error()) return std::nullopt;
    // A last line without a line break still counts: "a\n\nb" gives "a", "" and "b".
    if (!line.empty()) lines.push_back(line);
    return lines;
}

Change::~Change() {
    // Removes the new files that never took their final name, such as those of a commit that
    // failed half way. This comes before the locks are released, because the next holder of a lock
    // writes to the same ".new" name.
    for (const Replacement& r : files_)
        if (!r.temp.empty() && !r.placed) plat::remove_file(r.temp);
    for (int slot : lock_slots_)
        lock_release(slot);
}

bool Change::lock(const std::string& dos_path) {
    // The lock file goes beside the file: a directory that is missing or closed to us is
    // said as such, not taken for a lock that another program holds.
    const std::string host = plat::host_path(dos_path);
    const std::size_t sep = host.find_last_of('/');
    // "/a/b/USERS.SYS" gives "/a/b", "/USERS.SYS" gives "/" and a bare "USERS.SYS" gives ".".
    const std::string dir = sep == std::string::npos ? "." : sep == 0 ? "/" : host.substr(0, sep);
    struct stat st {};
    const bool found = ::stat(dir.c_str(), &st) == 0;
    if (!found && errno == EACCES) {
        report_failure(kExitCantCreate, "no permission to reach the directory " + dir);
        return false;
    }
    if (!found || !S_ISDIR(st.st_mode)) {
        report_failure(kExitCantCreate, "the directory " + dir + " does not exist");
        return false;
    }
    // Making an entry in a directory takes both write and search permission.
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        report_failure(kExitCantCreate, "no permission to write in the directory " + dir);
        return false;
    }
    const int slot = lock_acquire(plat::owner_number(), dos_path);
    if (slot == 0) {
        report_failure(kExitTempFail, dos_path + " is locked by another program; try again");
        return false;
    }
    lock_slots_.push_back(slot);
    return true;
}

// Only queued, like the keys and directories below; the disk is untouched until commit().
void Change::replace(const std::string& dos_path, std::vector<std::string> lines) {
    files_.push_back(Replacement{dos_path, std::move(lines), "", std::nullopt, false});
}

void Change::set_key(const std::string& section, const std::string& key,
                     std::optional<std::string> value) {
    keys_.push_back(KeyChange{section, key, std::move(value)});
}

// The empty key is what marks a whole section for apply_ini(), so a set_key() call must name a
// key.
void Change::drop_section(const std::string& section) {
    keys_.push_back(KeyChange{section, "", std::nullopt});
}

void Change::make_directory(const std::string& dos_path) {
    directories_.push_back(dos_path);
}

bool Change::write_temps(std::string& failure) {
    for (Replacement& r : files_) {
        // Set before the write, so that the destructor also removes a half-written file. Being in
        // the same directory, it can be renamed over the old one.
        r.temp = r.path + ".new";
        if (plat::file_exists(r.path)) {
            // Kept for undo(). For a file that does not exist yet old_text stays nullopt, and
            // undo() then deletes the new file.
            r.old_text = read_bytes(plat::host_path(r.path));
            if (!r.old_text) {
                failure = "cannot read " + r.path;
                return false;
            }
        }
        if (!write_lines(r.temp, r.lines)) {
            failure = "cannot write " + r.temp;
            return false;
        }
    }
    return true;
}

bool Change::apply_ini(std::string& failure) {
    if (keys_.empty()) return true;
    const std::string ini = plat::profile_host_path(mail_config.ini_path);
    old_ini_ = read_bytes(ini);
    ini_existed_ = old_ini_.has_value();
    // Set before the first write: if the second of two keys fails, undo() must still take back the
    // first.
    ini_touched_ = true;
    for (const KeyChange& k : keys_) {
        // An empty key deletes the section, a null value deletes the key, and an empty string is
        // still a value to write.
        const bool ok =
            k.key.empty()
                ? plat::delete_private_profile_section(k.section, mail_config.ini_path)
                : plat::write_private_profile_string(
                      k.section, k.key, k.value ? k.value->c_str() : nullptr, mail_config.ini_path);
        if (!ok) {
            failure = "cannot write " + ini;
            return false;
        }
    }
    return true;
}

bool Change::make_directories(std::string& failure) {
    for (const std::string& dir : directories_) {
        if (plat::make_dir(dir)) {
            // Only directories made here are recorded. One that already existed is accepted below,
            // but undo() must not remove it.
            created_.push_back(dir);
            continue;
        }
        if (!is_directory(plat::host_path(dir))) {
            failure = "cannot create the directory " + dir;
            return false;
        }
    }
    return true;
}

bool Change::place_files(std::string& failure) {
    for (Replacement& r : files_) {
        if (!plat::rename_file(r.temp, r.path)) {
            failure = "cannot replace " + r.path;
            return false;
        }
        // Marked file by file: if the second of two renames fails, undo() restores the first file
        // and the destructor removes the second's ".new".
        r.placed = true;
    }
    return true;
}

void Change::undo() {
    for (Replacement& r : files_) {
        if (!r.placed) continue;
        const std::string host = plat::host_path(r.path);
        if (r.old_text)
            (void)write_bytes(host, *r.old_text);
        else
            ::unlink(host.c_str());
        r.placed = false;
    }
    // Newest first, so that a directory made inside another goes before its parent; rmdir removes
    // only empty ones.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it)
        ::rmdir(plat::host_path(*it).c_str());
    created_.clear();
    if (ini_touched_) {
        const std::string ini = plat::profile_host_path(mail_config.ini_path);
        if (ini_existed_)
            (void)write_bytes(ini, *old_ini_);
        else
            ::unlink(ini.c_str());
        // The INI was put back without the profile service, whose cached copy must not outlive the
        // change.
        plat::reset_profile_cache();
        ini_touched_ = false;
    }
}

// The first step that fails stops the chain and has set failure. undo() can follow any of them,
// since it acts only on what was recorded as done. The queues are not emptied, so a Change serves
// for one commit.
bool Change::commit(std::string& failure) {
    if (write_temps(failure) && apply_ini(failure) && make_directories(failure) &&
        place_files(failure))
        return true;
    undo();
    return false;
}

}  // namespace korvo::admin
