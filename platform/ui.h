// What the programs see of windows on screen: showing, painting, scroll bars, menus, cursors,
// message boxes, modal dialogs with their control model, child controls, the file chooser,
// the clipboard and dropped files.
//
// Two back ends implement it: headless (painting is a no-op, dialogs and boxes are answered
// by scripts) and GUI (FLTK). The back end is chosen once by select_backend(): GUI when
// DISPLAY is set unless KORVO_UI=headless. Every function is safe on a dead handle.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace plat {

// Chooses and starts the back end; call once at program start before creating windows.
void select_backend();
bool gui_active();

void show_window(HWND hwnd, int show_command);
bool is_iconic(HWND hwnd);
void bring_window_to_top(HWND hwnd);
void move_window(HWND hwnd, int x, int y, int width, int height, bool repaint);
// The smallest size of a top-level window (the minimum track size): the window manager is
// told through the size hints and lets the user make the window no smaller, and
// move_window never makes it smaller either. The window stays resizable and maximisable.
void set_min_window_size(HWND hwnd, int width, int height);
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
};
Rect get_window_rect(HWND hwnd);
Rect get_client_rect(HWND hwnd);

// Dialog base units of the system font (x: average character width, y: line height).
struct BaseUnits {
    int x = 8;
    int y = 16;
};
BaseUnits dialog_base_units();

// Painting. Inside WM_PAINT a program calls begin_paint and draws through the context.
struct PaintContext {
    virtual ~PaintContext() = default;
    virtual int text_height() = 0;       // font height
    virtual int external_leading() = 0;  // extra space between lines
    virtual int client_height() = 0;
    // The width text may take (the client area beside a shown scroll bar), and the width of
    // a text in the context's font; a context that cannot measure says 8 per byte.
    virtual int client_width() { return 1 << 20; }
    virtual int text_width(const std::string& text) { return 8 * static_cast<int>(text.size()); }
    virtual void draw_text(int x, int y, const std::string& text) = 0;
    virtual void draw_icon(int x, int y, const std::string& icon_name) = 0;
};
// The headless back end returns a context that draws nothing (text height 16, leading 0,
// client height as set by move_window).
std::unique_ptr<PaintContext> begin_paint(HWND hwnd);
void invalidate(HWND hwnd, bool erase);
void update_window(HWND hwnd);  // synchronous WM_PAINT when invalidated

void show_scroll_bar(HWND hwnd, bool show);
void set_scroll_range(HWND hwnd, int min, int max, bool redraw);
void set_scroll_pos(HWND hwnd, int pos, bool redraw);
int get_scroll_pos(HWND hwnd);

// Menus come from resources by name (WindowSpec::menu); the system menu can be extended.
void append_system_menu(HWND hwnd, UINT id, const std::string& text);  // id 0: separator
// Enables or greys a command of the window's menu. A window hears WM_INITMENU just before
// its menu opens, so it can set the items first.
void enable_menu_item(HWND hwnd, UINT id, bool enabled);
bool is_menu_item_enabled(HWND hwnd, UINT id);

enum class Cursor { arrow, wait };
void set_cursor(Cursor cursor);

// Message boxes; returns IDOK, IDYES... Headless: answered by the script or by the default
// button (the first), and written to standard error.
int message_box(HWND owner, const std::string& text, const std::string& caption, UINT style);

// Modal dialogs from a template of the resources (platform/resources.h). The procedure gets
// WM_INITDIALOG, WM_COMMAND and WM_CLOSE; the dialog ends with end_dialog's result.
using DlgProc = std::function<LRESULT(HWND dlg, UINT msg, WPARAM wp, LPARAM lp)>;
int dialog_box(HWND owner, const std::string& template_name, DlgProc proc);
void end_dialog(HWND dlg, int result);

// The control model of a dialog (or of a window's child controls), keyed by control id.
HWND get_dlg_item(HWND dlg, int id);
std::string get_dlg_item_text(HWND dlg, int id);
void set_dlg_item_text(HWND dlg, int id, const std::string& text);
int get_dlg_item_int(HWND dlg, int id, bool* ok);
void check_dlg_button(HWND dlg, int id, bool checked);
bool is_dlg_button_checked(HWND dlg, int id);
void check_radio_button(HWND dlg, int first_id, int last_id, int checked_id);
void enable_dlg_item(HWND dlg, int id, bool enabled);
bool is_dlg_item_enabled(HWND dlg, int id);
void set_focus(HWND hwnd);
HWND get_focus();
int get_dlg_ctrl_id(HWND control);
// Whether a key (VK_SHIFT...) is held down while the program handles a key message.
bool key_down(int virtual_key);
// List and combo boxes.
void list_reset(HWND dlg, int id);
int list_add(HWND dlg, int id, const std::string& text);  // returns index
int list_count(HWND dlg, int id);
std::string list_text(HWND dlg, int id, int index);
void list_delete(HWND dlg, int id, int index);
int list_selection(HWND dlg, int id);  // -1 when none
void list_set_selection(HWND dlg, int id, int index);
std::vector<int> list_selections(HWND dlg, int id);  // multiple-selection lists
void list_set_selected(HWND dlg, int id, int index, bool selected);
// Multiple-selection lists: the item that has the focus (the one the user clicked or moved
// to last, selected or not); without one, the first selected item; -1 when neither.
int list_caret(HWND dlg, int id);
void list_set_caret(HWND dlg, int id, int index);

// Child controls of an ordinary window (the compose window's edits and buttons).
struct ControlSpec {
    std::string kind;  // "EDIT", "BUTTON", "STATIC", "LISTBOX", "COMBOBOX"
    int id = 0;
    std::string text;
    std::uint32_t style = 0;
    int x = 0, y = 0, width = 0, height = 0;  // pixels
};
HWND create_control(HWND parent, const ControlSpec& desc);
// Edit controls: selection and the clipboard commands (WM_CUT, WM_COPY, WM_PASTE, WM_UNDO).
void edit_set_selection(HWND edit, int start, int end);
void edit_replace_selection(HWND edit, const std::string& text);
void edit_get_selection(HWND edit, int& start, int& end);
// The undo buffer of an edit: whether WM_UNDO has a change to take back; emptying it.
bool edit_can_undo(HWND edit);
void edit_empty_undo(HWND edit);
// A multi-line edit's lines break at this many pixels from its left edge (never wider than
// the edit itself); 0 puts the edit's own width back.
void edit_set_wrap_width(HWND edit, int pixels);
// The most bytes the edit holds. A paste that would pass it is refused whole (never cut)
// and the owner gets WM_COMMAND with EN_MAXTEXT.
void edit_limit_text(HWND edit, int bytes);
void set_edit_font(HWND edit, const std::string& face, int height, int weight, bool fixed);
// The average character width in pixels of the font an edit shows, as its back end measured
// it when the font was set; 0 when nothing was measured (no font on screen).
int edit_char_width(HWND edit);

std::string clipboard_text();
void set_clipboard_text(const std::string& text);

// Dropped files: a window that accepts them gets WM_DROPFILES with wParam naming the drop.
void drag_accept_files(HWND hwnd, bool accept);
std::vector<std::string> dropped_files(WPARAM drop);

// The file-open chooser; returns the chosen path or nothing when cancelled.
struct OpenFileRequest {
    std::string title;
    std::string filter;  // "All Files (*.*)|*.*"
    std::string initial_dir;
    int filter_index = 0;    // the filter shown first
    bool allow_new = false;  // a file that does not exist yet may be named (after asking)
};
std::optional<std::string> get_open_file_name(HWND owner, const OpenFileRequest& request);

// Headless scripts: tests decide how dialogs, boxes and choosers are answered.
namespace headless {
// Runs right after WM_INITDIALOG of the next dialog with that template name; it sets
// controls and presses a button (press_button). Unanswered dialogs end with IDCANCEL. A
// script that leaves its dialog open must have something end it later (a posted message, a
// timer); the dialog's loop keeps running until then.
using DialogScript = std::function<void(HWND dlg)>;
void push_dialog_script(const std::string& template_name, DialogScript script);
void press_button(HWND dlg, int id);  // WM_COMMAND id to the dialog procedure
// The next message box returns this answer.
void push_message_box_answer(int answer);
struct MessageBoxRecord {
    HWND owner;
    std::string text;
    std::string caption;
    UINT style;
};
const std::vector<MessageBoxRecord>& message_boxes();
void push_file_chooser_answer(std::optional<std::string> path);
// Simulates files dropped on a window: posts WM_DROPFILES.
void drop_files(HWND hwnd, std::vector<std::string> paths);
// Holds a key down (or lets it go) for key_down(); clear_scripts lets all keys go.
void set_key_down(int virtual_key, bool down);
void clear_scripts();
}  // namespace headless

}  // namespace plat
