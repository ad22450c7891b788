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

void console_paint(plat::HWND window) {
    auto dc = plat::begin_paint(window);
    // A minimised window shows its icon, not the console: its visible lines stay as the last
    // paint of the open window left them (0 before the first one).
    if (!dc || plat::is_iconic(window)) return;
    int line_height = dc->text_height() + dc->external_leading();
    if (line_height < 1) line_height = 1;
    int visible = dc->client_height() / line_height;
    // A window made taller shows as many of the newest lines as fit instead of keeping its
    // top line and leaving the rest blank.
    if (visible > console.visible_lines && console.top > 0 &&
        console.top + visible > line_count()) {
        console.top = std::max(0, line_count() - visible);
        plat::set_scroll_pos(window, console.top, false);
    }
    console.visible_lines = visible;
    bool show_bar = console.visible_lines < line_count();
    plat::show_scroll_bar(window, show_bar);
    // Only the server keeps the range in step with the table.
    if (show_bar && program_settings.program == Program::server)
        plat::set_scroll_range(window, 0, line_count(), false);
    for (int i = 0; console.top + i < line_count(); ++i)
        dc->draw_text(kConsoleTextX, i * line_height,
                      console.lines[static_cast<std::size_t>(console.top + i)]);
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
