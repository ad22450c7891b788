// The clipboard and the file-open chooser of the GUI back end. The clipboard is the
// desktop's (CLIPBOARD selection); reading it waits a bounded time for the owner's answer
// and falls back to what this program copied last. The chooser is FLTK's own (never the
// GTK one, which would stop the layer's sockets and timers while open) and runs modally in
// the layer's nested loop. Loop thread only.
#pragma once

#include <optional>
#include <string>

#include "platform/ui.h"

namespace plat::gui {

std::string read_clipboard();
void write_clipboard(const std::string& text);
std::optional<std::string> choose_file(HWND owner, const OpenFileRequest& request);
// Answers the open chooser as a user would (the control channel): a path picks that file,
// "" cancels. False when no chooser is open.
bool answer_file_chooser(const std::string& path);
// "Text (*.txt)|*.txt|All Files (*.*)|*.*" -> "Text (*.txt)\tAll Files (*)": FLTK's filter
// form, with "*.*" meaning every file and "a;b" patterns as "{a,b}".
std::string chooser_filter(const std::string& filter);

}  // namespace plat::gui
