// DOS paths and file operations. Paths stay DOS text inside the programs
// (C:\MAIL\SPOOL\QHDR1A2B.GSC in a Q line) and are mapped to the Linux file system only when a file
// is opened, created, listed or removed: a drive X: maps to KORVO_DRIVE_X if set, else
// $KORVO_WINDIR/drive_x; a path beginning with "\" is on drive C; one beginning with "/" is
// an absolute Linux path; "\" and "/" both separate; a relative path is relative to the
// current directory. Each component is taken as written when it exists, else matched without
// case among its siblings; a new file keeps the case it was given.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat {

// Files and directories these programs make are their owner's alone: mail is private. With
// any usual umask (022, 027, 077) these are the modes they get.
inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateReadOnlyMode = 0400;  // lock files
inline constexpr mode_t kPrivateDirectoryMode = 0700;

// The Windows directory: KORVO_WINDIR, default ~/.korvo (created on first use).
std::string windows_dir();
// Its name alone, the directory left as it is (made or not).
std::string windows_dir_name();
// The Linux path for a DOS path (see above).
std::string host_path(std::string_view dos_path);
// The Linux path for a name this program is about to create exclusively (a lock, a new spool
// file): the directories are mapped as host_path() maps them, the name is taken as written
// without looking for it in another case. The exclusive create that follows is the test.
std::string host_path_for_create(std::string_view dos_path);
// The directory of a Linux path: "." for a bare name, "/" for a name at the root.
std::string directory_part(const std::string& host_path);
// The DOS path with its last component spelled as it is on disk when the file exists in
// another case (otherwise as given), so names derived from it agree between programs.
std::string on_disk_spelling(std::string_view dos_path);
// After a file was created at a path that host_path() (the name did not exist in any case) or
// host_path_for_create() just mapped: the directory's remembered listing, if it was current
// then, takes the new name and the directory's new state, so creating several files in a row
// reads the directory once. A change that another program makes to the directory in the same
// moment may be missed; that only matters for a name looked up in another case than it was
// created with (a name as written is always tried on disk first).
void note_created(const std::string& host_path);
// Whether the Linux path still names the file open on fd (not renamed away or removed).
bool same_file(int fd, const std::string& host_path);
// The size of the file open on fd while it still has a name anywhere; -1 once it was removed
// (or when it cannot be looked at).
std::int64_t linked_file_size(int fd);

// Whether the mapped path is a symbolic link itself (not followed).
bool is_link(std::string_view dos_path);

bool file_exists(std::string_view dos_path);
// Whether the name exists exactly as written (directories mapped as host_path() maps them):
// for the names the programs make up themselves, which are always written in one spelling,
// so that asking for a new one needs no search of the directory in another case.
bool file_exists_as_written(std::string_view dos_path);
// True for a file read as a stream: a pipe, a FIFO, a socket or a character device (its
// size is known only at its end, and what is read once is gone).
bool is_stream(std::string_view dos_path);
// Writes bytes at the end of the file open at fd; false when not all of them were written.
bool append_to_file(int fd, std::string_view bytes);
// Writes all the bytes at the descriptor's offset; false when not all of them were written.
bool write_whole(int fd, std::string_view bytes);
bool make_dir(std::string_view dos_path);  // one level; false if it fails or exists
// Removes and renames keep a remembered listing of the directory current, so a program that
// creates and removes many files reads the directory once, not after each of its changes.
bool remove_file(std::string_view dos_path);  // false if it fails
bool rename_file(std::string_view from, std::string_view to);
// The same for a target name this program made up and reserved (see file_exists_as_written):
// taken as written, without a search for it in another case.
bool rename_to_own_name(std::string_view from, std::string_view to);
// The same, but fails when the target exists (never replaces a file).
bool rename_no_replace(std::string_view from, std::string_view to);
// Host-path forms of a removal and a rename that never replaces a file, for the file store:
// the first two keep a remembered listing of the name's directory current, as the removes and
// renames above do; rename_no_replace_host leaves the target directory's listing for the
// caller to note (note_created).
bool remove_host_file(const std::string& host_path);
bool move_out_no_replace(const std::string& from_host, const std::string& to_host);
bool rename_no_replace_host(const std::string& from_host, const std::string& to_host);
// The device and inode of a file: the same file, under whatever name it has now.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};
std::optional<FileId> file_id(std::string_view dos_path);
// Which file a name gives and how it stands: identity, size and the times of its last data
// and status changes, to the nanosecond. Any write, truncation, replacement or rename over it
// changes the state, so a reader can keep what it read until the state differs.
struct FileState {
    FileId id;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileState&) const = default;
};
std::optional<FileState> file_state(std::string_view dos_path);
bool set_read_only(std::string_view dos_path, bool read_only);
std::optional<std::int64_t> file_size(std::string_view dos_path);
std::optional<std::int64_t> file_mtime(std::string_view dos_path);  // seconds since 1970
// Bytes free for an unprivileged writer on the file system that holds the path.
std::optional<std::uint64_t> free_space(std::string_view dos_path);
// fsync of the directory that holds the path, so new names survive a crash.
[[nodiscard]] bool sync_directory_of(std::string_view dos_path);
// The current directory of the current drive (a Linux path).
std::string current_directory();
// A new unique file name ending in ".tmp" in the temporary directory (created empty).
std::string temp_file_name(std::string_view prefix);

}  // namespace plat
