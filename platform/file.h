// Files in the C runtime's text and binary modes. Text mode writes "\n" as CR LF, reads CR LF
// and LF alone as "\n"; a Ctrl-Z (byte 26) is an ordinary byte, as every other byte is
// (no end-of-text mark on this platform). gets() returns fgets-style pieces
// (a long line comes back as several pieces). Binary mode passes bytes unchanged.
// Failures are return values (false, -1); nothing throws. Not shared between threads.
// Every result of a write, flush, sync, truncate or close must be looked at: a lost write is
// lost mail.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace plat {

class File {
  public:
    // mode as fopen: "r", "w", "a", "r+", "w+", "a+", with "b" for binary; "x" (as in "wx")
    // creates exclusively and fails when the file exists; "n" (as in "wbn") names a file
    // whose name this program made up, taken as written without a search for it in another
    // case. read_only creates the file without write permission (lock files).
    static std::unique_ptr<File> open(std::string_view dos_path, std::string_view mode,
                                      bool read_only = false);
    // The same over a descriptor open for what mode asks ("w" and "a" write, "+" reads too;
    // "a" makes it append), which the file owns from then on (closed also on failure).
    static std::unique_ptr<File> adopt(int fd, std::string_view mode);
    virtual ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Reads up to size - 1 characters, stopping after a "\n" (kept). False at end of file.
    bool gets(std::string& piece, int size);
    // Reads up to n bytes (text rules apply in text mode); returns the count, 0 at end.
    int read(char* buffer, int n);
    [[nodiscard]] bool write(std::string_view data);
    [[nodiscard]] bool printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    [[nodiscard]] virtual bool flush();
    [[nodiscard]] bool sync();           // flush and fsync
    [[nodiscard]] virtual bool close();  // false when a buffered write failed
    bool eof() const;
    bool error() const;
    std::int64_t tell();
    virtual bool seek(std::int64_t offset);
    [[nodiscard]] bool truncate(std::int64_t length);
    int fd() const;
    // A second open file description of the file, read-only, which the caller owns (-1 when
    // none can be had): a write-back error an fsync meets through it is still reported to an
    // fsync through this one (Linux 4.13 and later report such an error to every open file
    // description of the file).
    int open_again() const;

  protected:
    // For a file type of its own over an open descriptor (see adopt). A subclass that
    // overrides close() calls it in its own destructor: the base one closes as a File.
    File();
    [[nodiscard]] bool attach(int fd, std::string_view mode);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The path that names an open descriptor's file, also one without a name: /proc/self/fd/N.
std::string descriptor_path(int fd);

}  // namespace plat
