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
// Whether the file open on fd still has a name anywhere (false once it was removed).
bool still_linked(int fd);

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
// Creates the file with these bytes (as they are: no text translation) if no file of that
// name exists, in one step: no one ever sees it empty or in part, and a program killed while
// it writes leaves nothing. read_only: without write permission. False when the name exists
// as written or the file cannot be made (the name is taken as host_path_for_create takes it).
[[nodiscard]] bool create_file_whole(std::string_view dos_path, std::string_view bytes,
                                     bool read_only);
// The same in two steps, for a caller that may have to wait for the name: the file is written
// in the name's directory first, and each name() tries to give it the name it was made for; a
// name that exists fails the try and keeps the file for the next one, so waiting costs no new
// file per try. A file never named leaves nothing.
class WholeFile {
  public:
    WholeFile(std::string_view dos_path, std::string_view bytes, bool read_only);
    ~WholeFile();
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;
    [[nodiscard]] bool name();  // false as create_file_whole, and once it has its name
    // Once named: the file's descriptor (open for writing), the caller's from then on; -1
    // before, or when it was taken already.
    int take_descriptor();

  private:
    void make_unnamed(const std::string& dir);
    bool named();

    std::string dos_path_;
    std::string path_;        // the name, as host_path_for_create took it for the last try
    bool tried_ = false;      // a later try maps the name again (its directory may have moved)
    int fd_ = -1;             // the file, written
    std::string ready_path_;  // a claimed file's name until it is named (see unnamed_files.h)
    bool written_ = false;    // every byte is in it
    bool fallback_ = false;   // the file system has no unnamed files: create at name()
    bool named_ = false;
    int spent_slot_ = 0;      // fd_ is a spent file (see spent_files.h) under spent_path_
    std::string spent_path_;  // until it is named
    std::string bytes_;
    mode_t mode_ = 0;
};
// Done with a file this program made, open at fd under dos_path as its exclusive create named
// it (taken as written): where spent files are kept (see spent_files.h) and the name is still
// that file, it is moved aside to be reused; a name that another file has taken meanwhile is
// left alone. Otherwise the name is removed. The descriptor (-1 for none) is the callee's.
void retire_file(int fd, std::string_view dos_path);
// Writes bytes at the end of the file open at fd; false when not all of them were written.
bool append_to_file(int fd, std::string_view bytes);
bool make_dir(std::string_view dos_path);  // one level; false if it fails or exists
// Removes and renames keep a remembered listing of the directory current, so a program that
// creates and removes many files reads the directory once, not after each of its changes.
bool remove_file(std::string_view dos_path);  // false if it fails
// The same for a file this program is done with (a finished queue entry, its body): where
// finished files are given for reuse (see spent_files.h) it is moved aside instead.
bool finish_file(std::string_view dos_path);
bool rename_file(std::string_view from, std::string_view to);
// The same for a target name this program made up and reserved (see file_exists_as_written):
// taken as written, without a search for it in another case.
bool rename_to_own_name(std::string_view from, std::string_view to);
// The same, but fails when the target exists (never replaces a file).
bool rename_no_replace(std::string_view from, std::string_view to);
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
