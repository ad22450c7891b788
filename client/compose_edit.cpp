// The edit commands of the compose window's menu on its body (Undo, Delete, Select All,
// Cut, Copy, Paste, Paste File) and Paste File's loading of a file onto the clipboard.
// A failed or cancelled file dialog is logged as "[E] gofn=%08x" and pastes nothing.
// Single thread; the file dialog runs a nested loop.
#include <string>

#include "client/compose_window.h"
#include "common/log.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/ui.h"

namespace korvo::client {
namespace {

constexpr int kReadChunk = 4096;

// Paste: the clipboard's text replaces the selection; the caret goes back to where the
// selection ended before the paste.
void paste(plat::HWND body) {
    int start = 0, end = 0;
    plat::edit_get_selection(body, start, end);
    plat::send_message(body, plat::WM_PASTE, 0, 0);
    plat::edit_set_selection(body, end, end);
    plat::set_focus(body);
}

}  // namespace

int load_file_to_clipboard(plat::HWND owner) {
    plat::set_clipboard_text("");
    plat::OpenFileRequest request;
    request.title = "Import ASCII file";
    request.filter = "Text Files(*.txt)|*.txt|All Files(*.*)|*.*";
    std::optional<std::string> path = plat::get_open_file_name(owner, request);
    if (!path) {
        log_line(owner, "[E] gofn=%08x", 0u);  // a plain cancel has no extended error
        return 0;
    }
    auto in = plat::File::open(*path, "rb");
    if (!in) return 0;
    std::string text;
    char chunk[kReadChunk];
    int got = 0;
    while ((got = in->read(chunk, kReadChunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(got));
    if (text.empty()) return 0;
    plat::set_clipboard_text(text);
    plat::yield_briefly();
    return 1;
}

void body_edit_command(plat::HWND compose, plat::HWND body, unsigned command) {
    int start = 0, end = 0;
    plat::edit_get_selection(body, start, end);
    switch (command) {
        case kCmdUndo:
            plat::send_message(body, plat::WM_UNDO, 0, 0);
            break;
        case kCmdDelete:
            plat::edit_empty_undo(body);
            plat::send_message(body, plat::WM_CLEAR, 0, 0);
            break;
        case kCmdSelectAll:
            plat::edit_set_selection(body, 0, -1);
            break;
        case kCmdCut:
            plat::edit_empty_undo(body);
            plat::send_message(body, plat::WM_CUT, 0, 0);
            plat::edit_set_selection(body, start, start);
            plat::set_focus(body);
            break;
        case kCmdCopy:
            plat::send_message(body, plat::WM_COPY, 0, 0);
            plat::edit_set_selection(body, end, end);
            plat::set_focus(body);
            break;
        case kCmdPaste:
            paste(body);
            break;
        case kCmdPasteFile:
            if (load_file_to_clipboard(compose)) paste(body);
            break;
        default:
            break;
    }
}

}  // namespace korvo::client
