// The window layer's front: chooses the back end, keeps the state every back end shares
// (geometry, show state, scroll bar, invalid flag, dropped files) and forwards the rest of
// platform/ui.h to the back end. The control model lives in ui_controls.cpp, modal dialogs
// in ui_dialog.cpp.
//
// Every call is safe on a dead handle (it does nothing and returns 0, "" or false). Loop
// thread only; hooks into the back end may re-enter the event layer.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

#include "platform/backend.h"
#include "platform/event_internal.h"
#include "platform/gui_module.h"
#include "platform/ui.h"
#include "platform/ui_internal.h"

namespace plat {
namespace {

// Empty until the first backend() or install_backend call; this pointer owns the back end, so
// replacing it destroys the old one.
std::unique_ptr<Backend> g_backend;
// An entry lives from window_created to window_destroyed, and most calls here take a missing entry
// as a dead handle. A std::map keeps its other entries in place, so a WindowState pointer holds
// until its own window is erased.
std::map<HWND, WindowState> g_states;
// The controls of each window by owner handle. They sit in a vector, so a Control pointer or
// reference must not be kept across a change of the list.
std::map<HWND, std::vector<Control>> g_models;

// Dropped file lists by drop number; the newest few are kept (a program asks for a drop's
// files while it handles its WM_DROPFILES).
constexpr std::size_t kKeptDrops = 16;
std::deque<std::pair<WPARAM, std::vector<std::string>>> g_drops;
// Not rewound by reset, so a drop number from before a reset can't match a later drop.
WPARAM g_next_drop = 1;

HWND g_focus = 0;

WindowState* state(HWND hwnd) {
    auto it = g_states.find(hwnd);
    return it == g_states.end() ? nullptr : &it->second;
}

}  // namespace

// Falls back to headless on first use, so calls made before select_backend still have a back end
// to go to.
Backend& backend() {
    if (!g_backend) g_backend = make_headless_backend();
    return *g_backend;
}

// Null means headless. The loop is told only once the new back end is in place, so a backend()
// call made from there gets the new one.
void install_backend(std::unique_ptr<Backend> next) {
    g_backend = next ? std::move(next) : make_headless_backend();
    loop_core::host_changed();
}

// An empty DISPLAY counts as unset, and only the exact value "headless" in KORVO_UI overrides it.
// When load_gui_backend returns null, install_backend falls back to headless.
void select_backend() {
    const char* display = std::getenv("DISPLAY");
    const char* ui = std::getenv("KORVO_UI");
    bool want_gui = display && *display && !(ui && std::strcmp(ui, "headless") == 0);
    install_backend(want_gui ? load_gui_backend() : nullptr);
}

bool gui_active() {
    return std::strcmp(backend().name(), "headless") != 0;
}

namespace ui_state {

WindowState* window(HWND hwnd) {
    return state(hwnd);
}

std::vector<Control>* controls(HWND owner) {
    auto it = g_models.find(owner);
    return it == g_models.end() ? nullptr : &it->second;
}

Control* find_control(HWND owner, int id) {
    std::vector<Control>* list = controls(owner);
    if (!list) return nullptr;
    for (Control& c : *list)
        if (c.id == id) return &c;
    return nullptr;
}

// Finds a control by its own handle through its parent's model; null for a window that is in no
// such model, which is how callers tell controls from ordinary windows.
Control* control_of(HWND control_hwnd) {
    if (control_hwnd == 0) return nullptr;
    std::vector<Control>* list = controls(event_detail::parent_of(control_hwnd));
    if (!list) return nullptr;
    for (Control& c : *list)
        if (c.hwnd == control_hwnd) return &c;
    return nullptr;
}

void store_text(HWND owner, int id, const std::string& text) {
    Control* c = find_control(owner, id);
    if (c) event_detail::store_title(c->hwnd, text);
}

// An index outside the list becomes -1: with 3 items, 2 is kept and 3 gives -1. A combo box also
// takes the chosen item as its title; with no selection its title stays as it was.
void store_selection(HWND owner, int id, int index) {
    Control* c = find_control(owner, id);
    if (!c) return;
    c->selection = (index >= 0 && index < static_cast<int>(c->items.size())) ? index : -1;
    if (ui_detail::is_combo_kind(c->kind) && c->selection >= 0)
        event_detail::store_title(c->hwnd, c->items[c->selection]);
}

void store_checked(HWND owner, int id, bool checked) {
    Control* c = find_control(owner, id);
    if (c) c->checked = checked;
}

void store_caret(HWND owner, int id, int index) {
    Control* c = find_control(owner, id);
    if (c) c->caret = (index >= 0 && index < static_cast<int>(c->items.size())) ? index : -1;
}

// Takes the sizes as given, without the minimum that move_window applies, and sends WM_SIZE even
// when nothing changed. A client area of 640 by 480 travels as 0x01E00280, height in the high
// word. The state is not touched after the send, since the handler may destroy the window.
void store_geometry(HWND hwnd, const Rect& window_rect, const Rect& client_rect) {
    WindowState* s = state(hwnd);
    if (!s) return;
    s->window_rect = window_rect;
    s->client_rect = client_rect;
    send_message(hwnd, WM_SIZE, 0,
                 make_lparam(static_cast<std::uint16_t>(client_rect.right - client_rect.left),
                             static_cast<std::uint16_t>(client_rect.bottom - client_rect.top)));
}

// The list is stored before the message is posted, so the handler finds it under its number. The
// 17th drop pushes out the first, for which dropped_files then returns an empty list.
void post_drop(HWND hwnd, std::vector<std::string> paths) {
    if (!is_window(hwnd)) return;
    WPARAM drop = g_next_drop++;
    g_drops.emplace_back(drop, std::move(paths));
    while (g_drops.size() > kKeptDrops)
        g_drops.pop_front();
    post_message(hwnd, WM_DROPFILES, drop, 0);
}

}  // namespace ui_state

namespace ui_detail {

// While true, window_created records the state of a new window but does not tell the back end
// about it.
bool creating_control = false;

// A window's scroll bar starts with the range 0..100, as the classic system set it.
constexpr int kDefaultScrollMax = 100;

void window_created(HWND hwnd, const WindowSpec& desc) {
    WindowState s;
    s.window_rect = Rect{desc.x, desc.y, desc.x + desc.width, desc.y + desc.height};
    s.client_rect = Rect{0, 0, desc.width, desc.height};
    s.scroll_max = kDefaultScrollMax;  // until the program sets a range of its own
    g_states[hwnd] = s;
    // Indexing creates the empty list, so controls() returns null only for a window that is not
    // recorded.
    g_models[hwnd];
    if (!creating_control) backend().window_created(hwnd, desc);
}

// The back end and the dialog code are told while the state and model still exist; the entries go
// afterwards. A second call for the same handle stops at the first line. Focus is dropped without
// a WM_KILLFOCUS.
void window_destroyed(HWND hwnd) {
    if (!g_states.count(hwnd)) return;
    backend().window_destroyed(hwnd);
    drop_dialog(hwnd);
    g_states.erase(hwnd);
    g_models.erase(hwnd);
    if (g_focus == hwnd) g_focus = 0;
}

void window_text_changed(HWND hwnd) {
    if (Control* c = ui_state::control_of(hwnd))
        control_changed(*c);
    else
        backend().window_text_changed(hwnd);
}

void reset() {
    g_states.clear();
    g_models.clear();
    g_drops.clear();
    g_focus = 0;
    headless::clear_scripts();
}

}  // namespace ui_detail

void show_window(HWND hwnd, int show_command) {
    WindowState* s = state(hwnd);
    if (!s) return;
    s->show_command = show_command;
    switch (show_command) {
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
            s->iconic = true;
            break;
        // Hiding leaves the flag alone, so a minimized window that is hidden still counts as
        // iconic.
        case SW_HIDE:
            break;
        default:
            s->iconic = false;
            break;
    }
    backend().show_window(hwnd, show_command);
}

bool is_iconic(HWND hwnd) {
    WindowState* s = state(hwnd);
    return s && s->iconic;
}

void bring_window_to_top(HWND hwnd) {
    if (event_detail::is_remote(hwnd)) {
        ipc::raise(hwnd);
        return;
    }
    if (state(hwnd)) backend().bring_to_top(hwnd);
}

// Negative sizes become 0, meaning no minimum. The current size is not changed here; the next
// move_window applies the limit.
void set_min_window_size(HWND hwnd, int width, int height) {
    WindowState* s = state(hwnd);
    if (!s) return;
    s->min_width = std::max(width, 0);
    s->min_height = std::max(height, 0);
    backend().min_size_changed(hwnd);
}

void move_window(HWND hwnd, int x, int y, int width, int height, bool repaint) {
    WindowState* s = state(hwnd);
    if (!s) return;
    width = std::max(width, s->min_width);
    height = std::max(height, s->min_height);
    // Compared before the rectangles are overwritten and after the minimum is applied: with a
    // minimum width of 300, asking for 200 in a window already 300 wide is no resize, and a pure
    // move sends no WM_SIZE.
    bool resized = s->client_rect.right != width || s->client_rect.bottom != height;
    s->window_rect = Rect{x, y, x + width, y + height};
    s->client_rect = Rect{0, 0, width, height};
    if (Control* c = ui_state::control_of(hwnd)) {  // a child control keeps its place too
        c->x = x;
        c->y = y;
        c->width = width;
        c->height = height;
    }
    backend().window_moved(hwnd, repaint);
    if (resized)
        send_message(
            hwnd, WM_SIZE, 0,
            make_lparam(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)));
}

Rect get_window_rect(HWND hwnd) {
    WindowState* s = state(hwnd);
    return s ? s->window_rect : Rect{};
}

Rect get_client_rect(HWND hwnd) {
    WindowState* s = state(hwnd);
    return s ? s->client_rect : Rect{};
}

BaseUnits dialog_base_units() {
    return backend().dialog_base_units();
}

std::unique_ptr<PaintContext> begin_paint(HWND hwnd) {
    WindowState* s = state(hwnd);
    if (s) s->invalid = false;
    return backend().begin_paint(hwnd);
}

void invalidate(HWND hwnd, bool erase) {
    WindowState* s = state(hwnd);
    if (!s) return;
    s->invalid = true;
    backend().invalidated(hwnd, erase);
}

// The state is looked up again after WM_PAINT because the handler may have destroyed the window,
// which would leave the first pointer dangling.
void update_window(HWND hwnd) {
    WindowState* s = state(hwnd);
    if (s && s->invalid) send_message(hwnd, WM_PAINT, 0, 0);
    // A procedure that never called begin_paint still counts as painted.
    if ((s = state(hwnd))) s->invalid = false;
}

void show_scroll_bar(HWND hwnd, bool show) {
    WindowState* s = state(hwnd);
    if (!s) return;
    s->scroll_shown = show;
    backend().scroll_changed(hwnd);
}

// A maximum below the minimum collapses the range to the minimum. The position is pulled inside
// the new range: at 80 in 0..100, a change to 0..50 moves it to 50. The redraw argument is
// ignored.
void set_scroll_range(HWND hwnd, int min, int max, bool) {
    WindowState* s = state(hwnd);
    if (!s) return;
    if (max < min) max = min;
    s->scroll_min = min;
    s->scroll_max = max;
    if (s->scroll_pos < min) s->scroll_pos = min;
    if (s->scroll_pos > max) s->scroll_pos = max;
    backend().scroll_changed(hwnd);
}

void set_scroll_pos(HWND hwnd, int pos, bool) {
    WindowState* s = state(hwnd);
    if (!s) return;
    if (pos < s->scroll_min) pos = s->scroll_min;
    if (pos > s->scroll_max) pos = s->scroll_max;
    s->scroll_pos = pos;
    backend().scroll_changed(hwnd);
}

int get_scroll_pos(HWND hwnd) {
    WindowState* s = state(hwnd);
    return s ? s->scroll_pos : 0;
}

void append_system_menu(HWND hwnd, UINT id, const std::string& text) {
    if (state(hwnd)) backend().system_menu_appended(hwnd, id, text);
}

void enable_menu_item(HWND hwnd, UINT id, bool enabled) {
    WindowState* s = state(hwnd);
    if (!s) return;
    auto& off = s->disabled_menu_items;
    // Removing the id first keeps it in the list at most once, however often it is disabled, so
    // enabling it again needs no count.
    off.erase(std::remove(off.begin(), off.end(), id), off.end());
    if (!enabled) off.push_back(id);
    backend().menu_item_enabled(hwnd, id, enabled);
}

// Only disabled ids are recorded, so an id never mentioned before reads as enabled; a dead window
// gives false.
bool is_menu_item_enabled(HWND hwnd, UINT id) {
    WindowState* s = state(hwnd);
    return s && std::find(s->disabled_menu_items.begin(), s->disabled_menu_items.end(), id) ==
                    s->disabled_menu_items.end();
}

void set_cursor(Cursor cursor) {
    backend().set_cursor(cursor);
}

int message_box(HWND owner, const std::string& text, const std::string& caption, UINT style) {
    return backend().message_box(owner, text, caption, style);
}

// The new focus is stored before the messages go out, so get_focus called in a handler already
// returns it. WM_KILLFOCUS names the window gaining focus and WM_SETFOCUS the one losing it.
// Setting the focus where it already is sends nothing; 0 takes it away from every window.
void set_focus(HWND hwnd) {
    if (hwnd != 0 && !is_window(hwnd)) return;
    HWND previous = g_focus;
    if (previous == hwnd) return;
    g_focus = hwnd;
    if (previous && is_window(previous)) send_message(previous, WM_KILLFOCUS, hwnd, 0);
    if (hwnd) send_message(hwnd, WM_SETFOCUS, previous, 0);
    backend().focus_changed(hwnd);
}

HWND get_focus() {
    return is_window(g_focus) ? g_focus : 0;
}

std::string clipboard_text() {
    return backend().clipboard_text();
}
void set_clipboard_text(const std::string& text) {
    backend().set_clipboard_text(text);
}

void drag_accept_files(HWND hwnd, bool accept) {
    WindowState* s = state(hwnd);
    if (!s) return;
    s->accepts_files = accept;
    backend().drag_accept_files(hwnd, accept);
}

// Returns a copy and leaves the list stored, so a program may ask for the same drop more than
// once.
std::vector<std::string> dropped_files(WPARAM drop) {
    for (auto& [number, paths] : g_drops)
        if (number == drop) return paths;
    return {};
}

std::optional<std::string> get_open_file_name(HWND owner, const OpenFileRequest& request) {
    return backend().open_file(owner, request);
}

}  // namespace plat
