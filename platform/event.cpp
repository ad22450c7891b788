// Windows of the event layer: handles, class names, titles, procedures, parents, the main
// window, sending and posting, and proxies for other programs' windows.
//
// A handle is never reused within a run, so a stale handle is simply dead. Procedures are
// held by shared pointer while they run: a handler may replace its own procedure or destroy
// its own window. Failures are return values (0, false); nothing throws. Single-threaded.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/event.h"
#include "platform/event_internal.h"

namespace plat {
namespace {

struct Window {
    std::string class_name;
    std::string title;
    std::shared_ptr<WndProc> proc;
    HWND parent = 0;
    bool destroying = false;
    std::string remote_path;  // non-empty: proxy of another program's window
};

std::map<HWND, Window> g_windows;
HWND g_next_handle = 1;
HWND g_main_window = 0;

Window* find(HWND hwnd) {
    auto it = g_windows.find(hwnd);
    return it == g_windows.end() ? nullptr : &it->second;
}

bool same_class(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

HWND new_handle() {
    return g_next_handle++;
}

}  // namespace

HWND create_window(const WindowSpec& desc) {
    if (desc.parent != 0) {
        Window* parent = find(desc.parent);
        if (!parent || !parent->remote_path.empty()) return 0;
    }
    HWND hwnd = new_handle();
    Window w;
    w.class_name = desc.class_name;
    w.title = desc.title;
    w.proc = std::make_shared<WndProc>(desc.proc);
    w.parent = desc.parent;
    g_windows.emplace(hwnd, std::move(w));
    ui_detail::window_created(hwnd, desc);
    if (desc.parent == 0) ipc::register_window(hwnd, desc.class_name);
    if (send_message(hwnd, WM_CREATE, 0, 0) == -1) {
        destroy_window(hwnd);
        return 0;
    }
    return is_window(hwnd) ? hwnd : 0;
}

bool destroy_window(HWND hwnd) {
    Window* w = find(hwnd);
    if (!w || w->destroying) return false;
    if (!w->remote_path.empty()) {
        g_windows.erase(hwnd);
        return true;
    }
    w->destroying = true;
    send_message(hwnd, WM_DESTROY, 0, 0);
    // Children go after their parent heard WM_DESTROY, as on Windows.
    std::vector<HWND> children;
    for (auto& [h, c] : g_windows)
        if (c.parent == hwnd) children.push_back(h);
    for (HWND child : children)
        destroy_window(child);
    event_detail::drop_window_timers(hwnd);
    event_detail::drop_window_messages(hwnd);
    ipc::unregister_window(hwnd);
    ui_detail::window_destroyed(hwnd);
    g_windows.erase(hwnd);
    if (g_main_window == hwnd) g_main_window = 0;
    return true;
}

// A window still exists while it handles WM_DESTROY, as on Windows.
bool is_window(HWND hwnd) {
    return find(hwnd) != nullptr;
}

std::string window_class(HWND hwnd) {
    Window* w = find(hwnd);
    return w ? w->class_name : std::string();
}

std::string get_window_text(HWND hwnd) {
    Window* w = find(hwnd);
    return w ? w->title : std::string();
}

void set_window_text(HWND hwnd, const std::string& text) {
    Window* w = find(hwnd);
    if (!w || !w->remote_path.empty()) return;
    w->title = text;
    ui_detail::window_text_changed(hwnd);
}

WndProc set_window_proc(HWND hwnd, WndProc proc) {
    Window* w = find(hwnd);
    if (!w || !w->remote_path.empty()) return nullptr;
    WndProc previous = w->proc ? *w->proc : WndProc();
    w->proc = std::make_shared<WndProc>(std::move(proc));
    return previous;
}

LRESULT def_window_proc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
    if (msg == WM_CLOSE) destroy_window(hwnd);
    return 0;
}

void set_main_window(HWND hwnd) {
    g_main_window = hwnd;
    signals::install();
}

HWND main_window() {
    return is_window(g_main_window) ? g_main_window : 0;
}

LRESULT send_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Window* w = find(hwnd);
    if (!w) return 0;
    if (!w->remote_path.empty()) {
        // Another program cannot answer synchronously: the message goes as a post.
        ipc::send(hwnd, msg, wp, lp);
        return 0;
    }
    std::shared_ptr<WndProc> proc = w->proc;  // survives set_window_proc / destroy inside
    if (!proc || !*proc) return def_window_proc(hwnd, msg, wp, lp);
    return (*proc)(hwnd, msg, wp, lp);
}

bool post_message(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Window* w = find(hwnd);
    if (!w) return false;
    if (!w->remote_path.empty()) return ipc::send(hwnd, msg, wp, lp);
    return event_detail::post_local(hwnd, msg, wp, lp);
}

LRESULT dispatch_message(const MSG& msg) {
    if (!is_window(msg.hwnd)) return 0;
    return send_message(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

void set_dropped_message_report(DroppedMessageReport report) {
    ipc::set_dropped_report(std::move(report));
}

HWND find_window(const std::string& class_name) {
    for (auto& [h, w] : g_windows)
        if (w.parent == 0 && w.remote_path.empty() && !w.destroying &&
            same_class(w.class_name, class_name))
            return h;
    return ipc::find_remote(class_name);
}

namespace event_detail {

bool is_remote(HWND hwnd) {
    Window* w = find(hwnd);
    return w && !w->remote_path.empty();
}

HWND parent_of(HWND hwnd) {
    Window* w = find(hwnd);
    return w ? w->parent : 0;
}

HWND proxy_for(const std::string& class_name, const std::string& path) {
    for (auto& [h, w] : g_windows)
        if (w.remote_path == path) return h;
    HWND hwnd = new_handle();
    Window w;
    w.class_name = class_name;
    w.remote_path = path;
    g_windows.emplace(hwnd, std::move(w));
    return hwnd;
}

std::string proxy_path(HWND hwnd) {
    Window* w = find(hwnd);
    return w ? w->remote_path : std::string();
}

void store_title(HWND hwnd, const std::string& text) {
    Window* w = find(hwnd);
    if (w && w->remote_path.empty()) w->title = text;
}

void drop_all_windows() {
    g_windows.clear();
    g_main_window = 0;
}

}  // namespace event_detail

void reset_event_layer() {
    ipc::reset();
    ui_detail::reset();
    event_detail::drop_all_windows();
    event_detail::drop_loop_state();
    set_clock(nullptr);
}

}  // namespace plat
