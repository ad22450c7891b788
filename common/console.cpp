// The console: the table of the 90 newest log lines of the main window, its painting through
// the back end's drawing interface and its scrolling rules. A full table drops its oldest
// line. With KORVO_CONSOLE=stdout each stored line is also written to standard output, so a
// program run in the foreground shows its log; when standard output is the journal (systemd's
// JOURNAL_STREAM names it), each line begins with its priority as sd-daemon(3) has it: <3>
// for an "[E]" line, <7> for a debug "[x]" line, <6> for the others. Program-wide, single-threaded;
// painting may happen inside a nested loop, which only reads the table. Nothing here fails visibly.
#include "common/console.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/config.h"
#include "platform/event.h"
#include "platform/ui.h"

namespace korvo {

Console console;

namespace {

constexpr int kPageLines = 10;

bool g_echo = false;

bool echo_to_stdout() {
    if (g_echo) return true;
    const char* v = std::getenv("KORVO_CONSOLE");
    return v && std::strcmp(v, "stdout") == 0;
}

// Whether standard output is the stream JOURNAL_STREAM ("device:inode") names; asked once.
bool stdout_is_journal() {
    static const bool journal = [] {
        const char* v = std::getenv("JOURNAL_STREAM");
        unsigned long long device = 0, inode = 0;
        if (v == nullptr || std::sscanf(v, "%llu:%llu", &device, &inode) != 2) return false;
        struct stat st {};
        return ::fstat(STDOUT_FILENO, &st) == 0 && st.st_dev == device && st.st_ino == inode;
    }();
    return journal;
}

const char* journal_priority(std::string_view text) {
    if (text.starts_with("[E]")) return "<3>";
    if (text.starts_with("[x]")) return "<7>";
    return "<6>";
}

int line_count() {
    return static_cast<int>(console.lines.size());
}

}  // namespace

void console_append(plat::HWND window, std::string_view text) {
    if (!text.empty()) {
        if (line_count() >= kConsoleLines) console.lines.erase(console.lines.begin());
        console.lines.emplace_back(text);
        if (echo_to_stdout()) {
            if (stdout_is_journal()) std::fputs(journal_priority(text), stdout);
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
    }
    console_show(window);
}

void console_echo_to_stdout(bool on) {
    g_echo = on;
}

void console_show(plat::HWND window) {
    if (console.top + console.visible_lines < line_count())
        plat::post_message(window, plat::WM_VSCROLL, plat::SB_LINEDOWN, 0);
    else
        plat::invalidate(window, true);
    plat::update_window(window);
}

namespace {

// A console line as the rows it takes in width pixels: broken after the last blank that
// fits, or where the width ends when there is none; a character is never split.
std::vector<std::string> rows_of(plat::PaintContext& dc, const std::string& line, int width) {
    std::vector<std::string> rows;
    std::string_view rest = line;
    while (!rest.empty()) {
        if (dc.text_width(std::string(rest)) <= width) {
            rows.emplace_back(rest);
            break;
        }
        std::size_t fit = 0, blank = 0;
        for (std::size_t next = 1; next <= rest.size(); ++next) {
            if (next < rest.size() && (static_cast<unsigned char>(rest[next]) & 0xC0) == 0x80)
                continue;  // inside a character
            if (dc.text_width(std::string(rest.substr(0, next))) > width) break;
            fit = next;
            if (rest[next - 1] == ' ') blank = next;
        }
        std::size_t cut = blank > 0 ? blank : fit;
        if (cut == 0) cut = std::min(rest.size(), std::max<std::size_t>(fit, 1));
        rows.emplace_back(rest.substr(0, cut));
        rest.remove_prefix(cut);
    }
    if (rows.empty()) rows.emplace_back();
    return rows;
}

}  // namespace

void console_paint(plat::HWND window) {
    auto dc = plat::begin_paint(window);
    // A minimised window shows its icon, not the console: its visible lines stay as the last
    // paint of the open window left them (0 before the first one).
    if (!dc || plat::is_iconic(window)) return;
    int line_height = dc->text_height() + dc->external_leading();
    if (line_height < 1) line_height = 1;
    const int height = dc->client_height();
    const int rows = height / line_height;
    // A window made taller shows as many of the newest lines as fit instead of keeping its
    // top line and leaving the rest blank.
    if (rows > console.shown_rows && console.top > 0 && console.top + rows > line_count()) {
        console.top = std::max(0, line_count() - rows);
        plat::set_scroll_pos(window, console.top, false);
    }
    console.shown_rows = rows;
    // Long lines wrap at the window's width, so every line can be read whole; the lines
    // visible are those whose rows all fit.
    const int width = std::max(dc->client_width() - kConsoleTextX, 1);
    std::vector<std::vector<std::string>> shown;
    int used = 0, visible = 0;
    for (int i = console.top; i < line_count(); ++i) {
        shown.push_back(rows_of(*dc, console.lines[static_cast<std::size_t>(i)], width));
        used += static_cast<int>(shown.back().size());
        if (used > rows) break;
        ++visible;
    }
    if (used < rows) visible += rows - used;  // room below the last line
    console.visible_lines = visible;
    bool show_bar = console.visible_lines < line_count();
    plat::show_scroll_bar(window, show_bar);
    // Only the server keeps the range in step with the table.
    if (show_bar && program_settings.program == Program::server)
        plat::set_scroll_range(window, 0, line_count(), false);
    int row = 0;
    for (const auto& line_rows : shown)
        for (const std::string& text : line_rows)
            dc->draw_text(kConsoleTextX, row++ * line_height, text);
}

void console_scroll(plat::HWND window, int code, int position) {
    int count = line_count();
    int& top = console.top;
    switch (code) {
        case plat::SB_LINEUP:
            if (top > 0) --top;
            break;
        case plat::SB_LINEDOWN:
            if (top < count - 1) ++top;
            break;
        case plat::SB_PAGEUP:
            top = top > kPageLines ? top - kPageLines : 0;
            break;
        case plat::SB_PAGEDOWN:
            top = top < count - kPageLines ? top + kPageLines : count;
            break;
        case plat::SB_THUMBPOSITION:
            top = std::clamp(position, 0, count);
            break;
        default:
            return;
    }
    plat::set_scroll_pos(window, top, true);
    plat::invalidate(window, true);
}

void console_clear() {
    console.lines.clear();
}

}  // namespace korvo
