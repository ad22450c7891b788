// The log: formats a message, applies the running program's rules for debug lines, the
// server's VERBOSE rule and its console filter, appends the file line to SYSLOG.TXT (one
// whole-line append each, so lines of several programs interleave whole) and hands the
// console line to the console. Control characters of a text are shown as "\xHH" escapes, so
// one line is one event; a text is cut to kLogTextLimit characters. A SYSLOG.TXT
// that cannot be opened drops the file line silently; a message that cannot be formatted is
// not logged. The file stays open between lines and is opened again by its path when it was
// removed, when another path is configured, after the server's own rotation (at its start,
// and whenever the file reaches the size limit the server sets), and otherwise when a check of
// the path, at most once a second, finds another file there (a rotation by another program). A
// thread that gathers its lines (the server's loop) has them written together, in pieces of whole
// lines, when log_flush is called, when another thread logs (its lines go first: they came first),
// at exit, and once kGatherLimit bytes wait.
#include "common/log.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/config.h"
#include "common/console.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"

namespace korvo {

namespace {

constexpr const char* kLevelLineFormat = "%02d:%02d %02d:%02d %-5u %s-%u %s\n";
constexpr const char* kTaggedLineFormat = "%02d:%02d %02d:%02d %-5u %s %s\n";
constexpr int kFileLevel = 1;

bool is_debug_line(std::string_view text) {
    return plat::starts_with_nocase(text, "[x]");
}

// The server's console filter: envelope commands and error lines pass.
bool passes_filter(std::string_view text) {
    return plat::contains_nocase(text, "RCPT T") || plat::contains_nocase(text, "MAIL F") ||
           (!text.empty() && text[0] == 'E') || plat::starts_with_nocase(text, "[E]");
}

// Log texts carry outside input (commands, addresses, replies of peers): each control
// character is shown as "\xHH", so one line is always one event and no byte of a peer's can
// start a line of its own or steer a terminal. Cut to kLogTextLimit, never inside an escape.
std::string visible_text(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool control = u < 0x20 || u == 0x7F;
        if (out.size() + (control ? 4 : 1) > static_cast<std::size_t>(kLogTextLimit)) break;
        if (control) {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

bool format_message(std::string& out, const char* format, va_list args) {
    char buffer[kLogBufferSize];
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0) return false;
    out.assign(buffer);  // vsnprintf cut it to kLogTextLimit characters
    return true;
}

// The open log file, the paths it was opened by and when the path was last checked.
constexpr std::chrono::seconds kPathCheckInterval{1};
struct LogSink {
    std::mutex mutex;
    std::string dos_path;
    std::string host_path;
    std::unique_ptr<plat::File> file;
    std::chrono::steady_clock::time_point checked;
};
// Never destroyed: lines logged while the program's other objects are torn down at exit
// still find it (what a gathering thread left is written by log_flush at exit).
LogSink& sink = *new LogSink;

// The thread whose lines are gathered (none by default) and its lines not yet written.
constexpr std::size_t kGatherLimit = 16384;
// A piece of whole lines that the file's buffer takes in one write, CR LF and all, so that no
// other program's line lands inside one of ours.
constexpr std::size_t kAppendPiece = 3072;
std::thread::id gathering_thread;
std::string gathered;
std::int64_t size_limit = 0;  // bytes; 0: the file is never rotated for its size

// Whether the open file is still the one to write to; size receives its size then. One fstat
// per write tells both that it was not removed and how long it is (other programs append to it
// too), so the size limit needs no call of its own.
bool sink_current(const std::string& path, std::int64_t& size) {
    if (sink.dos_path != path) return false;
    size = plat::linked_file_size(sink.file->fd());
    if (size < 0) return false;
    auto now = std::chrono::steady_clock::now();
    if (now - sink.checked < kPathCheckInterval) return true;
    sink.checked = now;
    return plat::same_file(sink.file->fd(), sink.host_path);
}

// The bytes that lines take in the file: text mode writes each "\n" as CR LF.
std::int64_t file_bytes(std::string_view lines) {
    std::int64_t bytes = static_cast<std::int64_t>(lines.size());
    for (char c : lines)
        bytes += c == '\n' ? 1 : 0;
    return bytes;
}

// Appends whole lines; the caller holds the sink's mutex.
void write_lines(std::string_view lines) {
    const std::string& path = mail_config.syslog_path;
    if (path.empty() || lines.empty()) return;
    std::int64_t size = 0;
    if (sink.file && !sink_current(path, size)) sink.file.reset();
    if (!sink.file) {
        sink.dos_path = path;
        sink.host_path = plat::host_path(path);
        sink.file = plat::File::open(sink.host_path, "a");
        if (!sink.file) return;
        sink.checked = std::chrono::steady_clock::now();
        size = size_limit > 0 ? plat::linked_file_size(sink.file->fd()) : 0;
    }
    // One write per piece: text mode turns "\n" into CR LF in the buffer, flush hands it over.
    while (!lines.empty()) {
        std::size_t cut = lines.size();
        if (cut > kAppendPiece) {
            const std::size_t nl = lines.rfind('\n', kAppendPiece - 1);
            cut = nl == std::string_view::npos ? lines.size() : nl + 1;
        }
        if (!sink.file->write(lines.substr(0, cut)) || !sink.file->flush()) {
            sink.file.reset();
            return;
        }
        size += file_bytes(lines.substr(0, cut));
        lines.remove_prefix(cut);
    }
    // Whole lines only ever cross the limit: the next write starts the new file.
    if (size_limit > 0 && size >= size_limit) {
        const std::string backup = log_backup_path(path);
        plat::remove_file(backup);
        plat::rename_file(path, backup);
        sink.file.reset();
    }
}

void write_gathered() {
    if (gathered.empty()) return;
    std::string lines;
    lines.swap(gathered);
    write_lines(lines);
}

void append_line(const std::string& line) {
    std::lock_guard<std::mutex> guard(sink.mutex);
    if (mail_config.syslog_path.empty()) return;
    if (std::this_thread::get_id() == gathering_thread) {
        gathered += line;
        if (gathered.size() >= kGatherLimit) write_gathered();
        return;
    }
    write_gathered();
    write_lines(line);
}

// printf into a string of any length (the file line formats hold texts of bounded length,
// but a caller's source tag is not bounded).
std::string printf_string(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string printf_string(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(args);
    return out;
}

// Month, day, hour and minute of the local time now.
std::tm local_now() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
}

}  // namespace

int log_line(plat::HWND window, const char* format, ...) {
    std::string text;
    va_list args;
    va_start(args, format);
    bool ok = format_message(text, format, args);
    va_end(args);
    if (ok) log_text(window, text);
    return 0;
}

int log_text(plat::HWND window, std::string_view raw) {
    const std::string shown = visible_text(raw);
    const std::string_view text = shown;
    const ProgramSettings& s = program_settings;
    switch (s.program) {
        case Program::agent:
            if (!s.debug_mode && is_debug_line(text)) return 0;
            log_file(plat::owner_number(), text, kFileLevel);
            break;
        case Program::client:
            log_file(plat::owner_number(), text, kFileLevel);
            if (!s.debug_mode && is_debug_line(text)) return 0;
            break;
        case Program::server:
            if (s.verbose_mode || s.debug_mode || text.empty() || text[0] != '[')
                log_file(plat::owner_number(), text, kFileLevel);
            if (s.console_filter && !passes_filter(text)) {
                console_show(window);
                return 0;
            }
            break;
    }
    console_append(window, text);
    return 0;
}

void log_file(unsigned owner, std::string_view text, int level) {
    if (level >= kLogLevel) return;
    std::tm tm = local_now();
    const std::string body = visible_text(text);
    append_line(printf_string(kLevelLineFormat, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                              owner, mail_config.program_tag.c_str(), static_cast<unsigned>(level),
                              body.c_str()));
}

void log_tagged(const char* source_tag, const char* format, ...) {
    std::string text;
    va_list args;
    va_start(args, format);
    bool ok = format_message(text, format, args);
    va_end(args);
    if (!ok) return;
    std::tm tm = local_now();
    append_line(printf_string(kTaggedLineFormat, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                              plat::owner_number(), source_tag, visible_text(text).c_str()));
}

void log_reopen() {
    std::lock_guard<std::mutex> guard(sink.mutex);
    write_gathered();  // lines logged before belong to the file they were logged into
    sink.file.reset();
}

std::string log_backup_path(std::string_view log_path) {
    std::string backup(log_path);
    const std::size_t name = backup.find_last_of("\\/");
    const std::size_t dot = backup.find('.', name == std::string::npos ? 0 : name + 1);
    if (dot != std::string::npos) backup.resize(dot);
    return backup + ".BAK";
}

void log_set_size_limit(std::int64_t bytes) {
    std::lock_guard<std::mutex> guard(sink.mutex);
    size_limit = bytes;
}

void log_gather_lines() {
    std::lock_guard<std::mutex> guard(sink.mutex);
    static const bool flushed_at_exit = std::atexit(log_flush) == 0;
    (void)flushed_at_exit;
    gathering_thread = std::this_thread::get_id();
}

void log_flush() {
    std::lock_guard<std::mutex> guard(sink.mutex);
    write_gathered();
}

}  // namespace korvo
