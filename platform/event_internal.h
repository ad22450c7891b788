// Internal joints of the event layer: what event.cpp (windows), event_loop.cpp (queue,
// timers, watches, waking), ipc.cpp (other programs' windows), signals.cpp and ui.cpp tell
// one another. Not for use outside platform/. Single-threaded unless a line says otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "platform/event.h"
#include "platform/types.h"

namespace plat::event_detail {

// A window record as the other platform pieces need it.
bool is_remote(HWND hwnd);  // a proxy for a window of another program
HWND parent_of(HWND hwnd);
// Makes (or finds) the local proxy of another program's window registered at path.
HWND proxy_for(const std::string& class_name, const std::string& path);
std::string proxy_path(HWND hwnd);  // "" when hwnd is no proxy
// Queues a message for a local window without the cross-process branch.
bool post_local(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// Sets a window's text without telling the back end (the widget already shows it).
void store_title(HWND hwnd, const std::string& text);
// Drops every window record without sending messages (reset_event_layer).
void drop_all_windows();

// Loop side (event_loop.cpp).
void drop_window_timers(HWND hwnd);
void drop_window_messages(HWND hwnd);
void drop_loop_state();  // timers, watches, queue, quit flag, thread posts
// Signal handlers write here (async-signal-safe: write(2) only).
int wake_write_fd();
// A watch's identity: 0 when fd is not watched. A host that polls a list it built before
// calling handlers passes it back so a watch made meanwhile on a reused descriptor
// number is not handed a stale readiness.
std::uint64_t watch_id(int fd);
void on_fd_ready_checked(int fd, std::uint64_t id, short revents);

}  // namespace plat::event_detail

namespace plat::ipc {
// Registers a top-level window under the runtime directory (no-op when that is unusable).
void register_window(HWND hwnd, const std::string& class_name);
void unregister_window(HWND hwnd);
// Another program's live window of that class as a local proxy handle, or 0.
HWND find_remote(const std::string& class_name);
HWND find_remote_in(const std::string& runtime_dir, const std::string& class_name);
long remote_pid(HWND proxy);  // 0 when hwnd is no proxy
std::string runtime_directory();
// Sends the message numbers to the proxy's program; false when it is gone.
bool send(HWND proxy, UINT msg, WPARAM wp, LPARAM lp);
// Asks the owner of the proxy's window to raise it.
void raise(HWND proxy);
// Removes every registration of this process and forgets proxies.
void reset();
void set_dropped_report(DroppedMessageReport report);
}  // namespace plat::ipc

namespace plat::signals {
// Installs the SIGTERM/SIGINT handlers once (they write a byte to the wake pipe).
void install();
// True once per received signal batch; the loop then posts WM_CLOSE to the main window.
bool take_pending();
// SIGHUP is taken as a reload (set_hangup_handler) from now on; true once for each that came.
void watch_hangup();
bool take_hangup();
}  // namespace plat::signals

namespace plat::ui_detail {
void window_created(HWND hwnd, const WindowSpec& desc);
void window_destroyed(HWND hwnd);
void window_text_changed(HWND hwnd);
void reset();  // drops window states, control models and drops
}  // namespace plat::ui_detail
