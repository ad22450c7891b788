// The contract between the window layer (platform/ui.cpp, platform/event.cpp) and a back end
// (headless, or the FLTK one in platform/gui/).
//
// Who owns what:
// - The event core (event.cpp) owns windows, the one message queue, timers, watched
//   descriptors and a self-pipe that wakes the loop. It never waits by itself: it asks a
//   LoopHost to wait one round. The headless host is a poll() loop (loop_poll.cpp). The GUI
//   back end supplies a host built on FLTK's own loop: watch() maps to Fl::add_fd,
//   timers_changed() re-arms one Fl::add_timeout from loop_core::next_timer_delay_ms(),
//   wait() is Fl::wait(timeout). The host only reports readiness back through the
//   loop_core functions; it dispatches nothing of its own accord.
// - Posted messages are delivered from loop_core::on_wake(), the handler of the self-pipe
//   (a descriptor the core watches like any other). So they reach their windows inside any
//   nested loop, our run_until() or FLTK's own (menus, fl_choice, the file chooser). In GUI
//   mode FLTK's loop is then the only dispatcher; a nested wait is run_until(done), which
//   calls wait() until done() holds.
// - ui.cpp owns the state every back end shares (WindowState: geometry, show state, scroll
//   bar, invalid flag, drop acceptance; ControlModel: the controls of a dialog or of a
//   window's children, keyed by id). A back end renders that state and is told of changes
//   by the Backend hooks below (model -> widget). When the user changes a widget, the back
//   end writes the model through the ui_state functions (widget -> model), which do not
//   call the hooks again, and then sends the program's message (WM_COMMAND with the control
//   id, WM_VSCROLL, WM_SIZE...) with send_message/post_message.
// - Every hook is called on the loop's thread, may re-enter the event layer (send a
//   message, run a nested loop) and must tolerate handles that died meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/resources.h"
#include "platform/types.h"
#include "platform/ui.h"

namespace plat {

// How the event core waits. One host per program, installed by select_backend().
class LoopHost {
  public:
    virtual ~LoopHost() = default;
    // Start or stop reporting readiness of fd (poll() event bits) to loop_core::on_fd_ready.
    virtual void watch(int fd, short events) = 0;
    virtual void unwatch(int fd) = 0;
    // The earliest timer changed: re-arm the host's wake-up after
    // loop_core::next_timer_delay_ms() (negative: no timer), then call on_timers_due().
    virtual void timers_changed() = 0;
    // Waits at most timeout_ms (negative: without limit) for one round of events and calls
    // the core's handlers for what became ready. Returns whether any handler ran.
    virtual bool wait(int timeout_ms) = 0;
};

// What the event core offers a host (implemented in event.cpp).
namespace loop_core {
// Runs the callback watching fd, if the watch still exists.
void on_fd_ready(int fd, short revents);
// Sends WM_TIMER for every timer that is due on now_ms(); returns whether one fired.
bool on_timers_due();
// Milliseconds until the next timer is due on now_ms() (0: due now), negative when none.
std::int64_t next_timer_delay_ms();
// Every watched descriptor with its events (the poll host builds its pollfd list from it).
std::vector<std::pair<int, short>> watched_fds();
// The back end (and so the host) changed: the core hands every watch to the new host.
void host_changed();
}  // namespace loop_core

// Shared state of one window, kept by ui.cpp for every back end.
struct WindowState {
    Rect window_rect;
    Rect client_rect;
    int show_command = SW_HIDE;
    bool iconic = false;
    bool invalid = false;
    bool scroll_shown = false;
    int scroll_min = 0, scroll_max = 0, scroll_pos = 0;
    bool accepts_files = false;
    std::vector<UINT> disabled_menu_items;  // menu commands shown grey
    int min_width = 0, min_height = 0;      // set_min_window_size (0: none)
};

// One control of a dialog or a window's child. Its handle is a child window of the owner
// (get_dlg_item); its text is that child window's text (get_window_text).
struct Control {
    HWND hwnd = 0;
    int id = -1;
    std::string kind;  // template kind ("EDITTEXT", "LISTBOX"...) or ControlSpec kind ("EDIT")
    std::uint32_t style = 0;
    int x = 0, y = 0, width = 0, height = 0;  // dialog units for dialogs, pixels for children
    bool checked = false;
    bool enabled = true;
    std::vector<std::string> items;  // list and combo boxes
    std::vector<bool> selected;      // per item, multiple-selection lists
    int selection = -1;              // single-selection lists and combo boxes
    int caret = -1;                  // multiple-selection lists: the item with the focus
    int sel_start = 0, sel_end = 0;  // edit controls
    int wrap_width = 0;     // multi-line edits: lines break at this many pixels (0: the width)
    int char_width = 0;     // edits: average character width of the font shown (0: unknown)
    int text_limit = 0;     // edits: most bytes of text (edit_limit_text; 0: the default)
    std::string undo_text;  // edit controls: text before the last change (WM_UNDO)
};

// Model <-> widget access for back ends; none of these calls a Backend hook.
namespace ui_state {
WindowState* window(HWND hwnd);  // nullptr for a dead handle
// The controls of a dialog or of a window's children, in template (creation) order.
std::vector<Control>* controls(HWND owner);
Control* find_control(HWND owner, int id);
Control* control_of(HWND control_hwnd);           // by the control's own handle
const DialogTemplate* dialog_template(HWND dlg);  // nullptr when hwnd is no dialog
// The user typed into an edit / picked a list item / toggled a button.
void store_text(HWND owner, int id, const std::string& text);
void store_selection(HWND owner, int id, int index);
void store_checked(HWND owner, int id, bool checked);
void store_caret(HWND owner, int id, int index);  // the user moved a list's focus item
// The user moved or resized a window: stores the rects and sends WM_SIZE.
void store_geometry(HWND hwnd, const Rect& window_rect, const Rect& client_rect);
// Files dropped on hwnd: records them and posts WM_DROPFILES (wParam names the drop).
void post_drop(HWND hwnd, std::vector<std::string> paths);
}  // namespace ui_state

// A back end. Defaults are what the headless back end does; the GUI back end overrides.
class Backend {
  public:
    virtual ~Backend() = default;
    virtual const char* name() const = 0;
    // The loop host; nullptr: the headless poll() loop.
    virtual LoopHost* loop_host() { return nullptr; }

    // Windows.
    // Every window but a control (controls: control_created); a dialog's window too, class
    // "#32770", before dialog_created.
    virtual void window_created(HWND, const WindowSpec&) {}
    virtual void window_destroyed(HWND) {}
    virtual void window_text_changed(HWND) {}  // a window's title (controls: control_changed)
    virtual void show_window(HWND, int /*show_command*/) {}
    virtual void bring_to_top(HWND) {}
    virtual void window_moved(HWND, bool /*repaint*/) {}
    virtual void min_size_changed(HWND) {}  // WindowState min_width, min_height
    virtual BaseUnits dialog_base_units() { return BaseUnits{}; }

    // Painting: invalidate marks WindowState::invalid first; the GUI schedules a redraw
    // whose draw() sends WM_PAINT. begin_paint clears the flag and returns the context.
    virtual std::unique_ptr<PaintContext> begin_paint(HWND hwnd) = 0;
    virtual void invalidated(HWND, bool /*erase*/) {}
    virtual void scroll_changed(HWND) {}  // WindowState scroll fields changed

    virtual void system_menu_appended(HWND, UINT /*id*/, const std::string& /*text*/) {}
    virtual void menu_item_enabled(HWND, UINT /*id*/, bool /*enabled*/) {}
    virtual void set_cursor(Cursor) {}
    virtual int message_box(HWND owner, const std::string& text, const std::string& caption,
                            UINT style) = 0;

    // Modal dialogs. dialog_box() makes the dialog window and its control model from the
    // template, calls dialog_created (build widgets), sends WM_INITDIALOG, calls
    // dialog_shown (show; headless runs the test's script), runs a nested loop until
    // end_dialog, then calls dialog_destroyed and destroys the window.
    virtual void dialog_created(HWND /*dlg*/) {}
    virtual void dialog_shown(HWND /*dlg*/) {}
    virtual void dialog_destroyed(HWND /*dlg*/) {}

    // Controls (dialog items and child controls).
    virtual void control_created(HWND /*owner*/, int /*id*/) {}
    virtual void control_changed(HWND /*owner*/, int /*id*/) {}  // model -> widget
    virtual void focus_changed(HWND /*focus*/) {}
    // WM_CUT, WM_COPY, WM_PASTE, WM_CLEAR, WM_UNDO on an edit. Return false to have ui.cpp
    // apply it to the model (selection, clipboard, undo text) and call control_changed.
    virtual bool edit_command(HWND /*edit*/, UINT /*msg*/) { return false; }
    virtual void edit_font(HWND /*edit*/, const std::string& /*face*/, int /*height*/,
                           int /*weight*/, bool /*fixed*/) {}

    // Keys: whether a key is held now (headless: as a test set it), and whether the widgets
    // insert typed characters themselves (the GUI) or WM_CHAR on an edit's model does
    // (headless). A key goes to the control's procedure first (WM_KEYDOWN, WM_CHAR); a
    // non-zero result swallows it.
    virtual bool key_down(int virtual_key);
    virtual bool widgets_type_keys() const { return false; }

    virtual std::string clipboard_text() = 0;
    virtual void set_clipboard_text(const std::string& text) = 0;
    virtual void drag_accept_files(HWND, bool) {}
    virtual std::optional<std::string> open_file(HWND owner, const OpenFileRequest& request) = 0;
};

// The back end in use (headless until select_backend() found a GUI one). Never nullptr.
Backend& backend();
// Installs a back end (tests; select_backend). nullptr puts the headless one back.
void install_backend(std::unique_ptr<Backend> backend);
// Makes the headless back end (platform/headless.cpp).
std::unique_ptr<Backend> make_headless_backend();

}  // namespace plat
