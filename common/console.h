// The console: the 90 newest log lines shown in the main window's client area, with the
// scrolling rules of the log view. Painting goes through the back end's PaintContext, which
// headless draws nothing. Program-wide; reset by console_clear.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace korvo {

inline constexpr int kConsoleLines = 90;
inline constexpr int kConsoleTextX = 20;

struct Console {
    std::vector<std::string> lines;  // oldest first, at most kConsoleLines
    int top = 0;                     // console_top
    int visible_lines = 0;           // from the last paint
    int shown_rows = 0;              // rows of text the window held at the last paint
};
extern Console console;

// Stores a line (not an empty one) and shows it: scroll by one line or repaint.
void console_append(plat::HWND window, std::string_view text);
void console_show(plat::HWND window);
void console_paint(plat::HWND window);
void console_scroll(plat::HWND window, int code, int position);
void console_clear();
// Also writes every stored line to standard output (as KORVO_CONSOLE=stdout does).
void console_echo_to_stdout(bool on);

}  // namespace korvo
