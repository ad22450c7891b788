// The log: every noteworthy step is one text line in SYSLOG.TXT (one whole-line append each,
// so lines of several programs interleave whole) and, through log_text, on
// the console of the main window. The per-program rules for "[x]", "[" lines and the
// server's filter live in log_text. Control characters of a text are shown as "\xHH"
// escapes, so one line is always one event; lines are cut to kLogTextLimit characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace korvo {

inline constexpr int kLogBufferSize = 256;
inline constexpr int kLogTextLimit = kLogBufferSize - 1;
inline constexpr int kLogLevel = 4;

int log_line(plat::HWND window, const char* format, ...) __attribute__((format(printf, 2, 3)));
int log_text(plat::HWND window, std::string_view text);
void log_file(unsigned owner, std::string_view text, int level);
// The next line opens the log file by its path again (after the file was moved away).
void log_reopen();
// The name the log file is moved to when it is rotated: everything from the first "." of
// the path's last part replaced by ".BAK" (".BAK" added when it has none).
std::string log_backup_path(std::string_view log_path);
// Once the log file reaches this many bytes, the next write moves it to its backup name and
// starts a new one (0: never). One program of a spool sets it (the server); the others
// follow the rotation through their check of the path.
void log_set_size_limit(std::int64_t bytes);
// From now on the file lines of the calling thread are gathered and appended together (see
// log.cpp for when); log_flush writes what waits. The server's loop gathers, and flushes
// before each reply and hand-off and before it waits, so a line is in the file before
// anything that follows it can be seen outside.
void log_gather_lines();
void log_flush();
void log_tagged(const char* source_tag, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

}  // namespace korvo
