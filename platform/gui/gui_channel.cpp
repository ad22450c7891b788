// The GUI control channel (see gui_channel.h).
#include "platform/gui/gui_channel.h"

#include <FL/Fl.H>
#include <FL/Fl_Browser.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Input_.H>
#include <FL/Fl_Widget.H>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>

#include "platform/backend.h"
#include "platform/event.h"
#include "platform/gui/gui_controls.h"
#include "platform/gui/gui_dialog.h"
#include "platform/gui/gui_message_box.h"
#include "platform/gui/gui_services.h"
#include "platform/gui/gui_window.h"

namespace plat::gui {
namespace {

// Lets a socket client inspect and drive the live widgets, one command a line. The loop calls
// on_listen() for a new connection and on_client() for its bytes, which gather in g_clients until
// a line feed completes a command; run() then carries it out and reply() sends the answer. Most
// actions go through later() and touch the widgets on a following loop round, so "ok" means
// accepted, not done, and a client that needs the outcome has to query for it. Queued work that
// names a window or control keeps its handle, not a widget pointer, because the target may close
// in between.
constexpr std::size_t kLineLimit = 4096;

std::map<int, std::string> g_clients;  // descriptor -> unread input

std::string json(const std::string& s) {
    std::string out = "\"";
    // The bytes are read as unsigned: as signed char, a byte from 0x80 up would be negative and
    // would fall into the control character branch below.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            // An escape takes six characters and the terminating zero, which fits in eight.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string window_json(TopWindow* w) {
    HWND h = w->hwnd();
    // May be null; the fields taken from it then read as 0 instead of failing the whole query.
    WindowState* s = ui_state::window(h);
    std::ostringstream o;
    o << "{\"hwnd\":" << h << ",\"class\":" << json(window_class(h))
      << ",\"title\":" << json(get_window_text(h)) << ",\"shown\":" << (w->shown() ? 1 : 0)
      << ",\"iconic\":" << (s && s->iconic ? 1 : 0) << ",\"icon\":" << json(w->drawn_icon())
      << ",\"window_icon\":" << json(w->window_icon()) << ",\"x\":" << w->x() << ",\"y\":" << w->y()
      << ",\"w\":" << w->w() << ",\"h\":" << w->h()
      << ",\"scroll\":{\"shown\":" << (w->scroll_visible() ? 1 : 0)
      << ",\"min\":" << (s ? s->scroll_min : 0) << ",\"max\":" << (s ? s->scroll_max : 0)
      << ",\"pos\":" << (s ? s->scroll_pos : 0) << "},\"lines\":[";
    bool first = true;
    for (auto& [y, text] : w->drawn_lines()) {
        o << (first ? "" : ",") << "[" << y << "," << json(text) << "]";
        first = false;
    }
    o << "],\"system_menu\":[";
    first = true;
    for (auto& [id, text] : w->system_items()) {
        o << (first ? "" : ",") << "[" << id << "," << json(text) << "]";
        first = false;
    }
    o << "]}";
    return o.str();
}

// Writes the model's view of each control next to what its widget holds (text and shown_text,
// checked and shown_value, items and shown_items), so a client can tell when the two have drifted
// apart.
std::string dialog_json(DialogWindow* d) {
    HWND h = d->hwnd();
    const DialogTemplate* t = ui_state::dialog_template(h);
    std::ostringstream o;
    o << "{\"hwnd\":" << h << ",\"template\":" << json(t ? t->name : "")
      << ",\"caption\":" << json(get_window_text(h)) << ",\"x\":" << d->x() << ",\"y\":" << d->y()
      << ",\"w\":" << d->w() << ",\"h\":" << d->h();
    // FLTK's focus may lie on an inner part of a control, such as the input field of an editable
    // combo box, so the control is searched for upwards from there. With no control focused the
    // reply says 0.
    HWND focus = control_holding(Fl::focus());
    Control* focused = focus ? ui_state::control_of(focus) : nullptr;
    o << ",\"focus\":" << (focused ? focused->id : 0) << ",\"controls\":[";
    bool first = true;
    if (std::vector<Control>* list = ui_state::controls(h))
        for (const Control& c : *list) {
            // May be null for a control without a widget. The casts below then give null as well,
            // and only the model's fields are written.
            Fl_Widget* w = widget_of(c.hwnd);
            o << (first ? "" : ",") << "{\"id\":" << c.id << ",\"kind\":" << json(c.kind)
              << ",\"text\":" << json(get_window_text(c.hwnd))
              << ",\"checked\":" << (c.checked ? 1 : 0) << ",\"enabled\":" << (c.enabled ? 1 : 0)
              << ",\"selection\":" << c.selection << ",\"caret\":" << c.caret << ",\"selected\":[";
            // Lists the indexes of the selected items; n counts those already written and so
            // places the commas. Flags 1, 0, 1 give [0,2].
            for (std::size_t i = 0, n = 0; i < c.selected.size(); ++i)
                if (c.selected[i]) o << (n++ ? "," : "") << i;
            o << "]";
            if (w)
                o << ",\"x\":" << w->x() << ",\"y\":" << w->y() << ",\"w\":" << w->w()
                  << ",\"h\":" << w->h() << ",\"widget_active\":" << (w->active() ? 1 : 0);
            if (auto* in = dynamic_cast<Fl_Input_*>(w))
                o << ",\"shown_text\":" << json(in->value());
            if (auto* b = dynamic_cast<Fl_Button*>(w))
                o << ",\"shown_value\":" << static_cast<int>(b->value());
            o << ",\"items\":[";
            for (std::size_t i = 0; i < c.items.size(); ++i)
                o << (i ? "," : "") << json(c.items[i]);
            o << "]";
            if (auto* br = dynamic_cast<Fl_Browser*>(w)) {
                o << ",\"shown_items\":[";
                // Browser lines count from 1, while the model's items above count from 0.
                for (int i = 1; i <= br->size(); ++i)
                    o << (i > 1 ? "," : "") << json(br->text(i));
                o << "]";
            }
            o << "}";
            first = false;
        }
    o << "]}";
    return o.str();
}

// Runs an action on the next loop round.
void later(std::function<void()> action) {
    // The action lives on the heap until it has returned, so its captured values stay valid even
    // when it opens a modal dialog and runs a nested loop.
    auto* held = new std::function<void()>(std::move(action));
    Fl::add_timeout(
        0.0,
        [](void* data) {
            auto* f = static_cast<std::function<void()>*>(data);
            (*f)();
            delete f;
        },
        held);
    wake();
}

// Finds a control by id in the active dialog only. Gives null without a dialog, without such a
// control or without a widget for it; dlg_out is written once the control is found.
Fl_Widget* dialog_widget(int id, HWND* dlg_out) {
    DialogWindow* d = active_dialog();
    if (!d) return nullptr;
    HWND dlg = d->hwnd();
    Control* c = ui_state::find_control(dlg, id);
    if (!c) return nullptr;
    if (dlg_out) *dlg_out = dlg;
    return widget_of(c->hwnd);
}

// Reads an optional window handle from the rest of the command. "menu 1090" goes to the main
// window, "menu 1090 7" to the window with handle 7.
TopWindow* target_window(std::istringstream& in) {
    unsigned long h = 0;
    if (in >> h) return top_window(static_cast<HWND>(h));
    return top_window(main_window());
}

// Parses one command and checks its arguments at once, so that errors reach the client in the
// reply. Queries read the state directly. Of the actions, "command" posts a message and "choose"
// answers the chooser on the spot; the others are queued through later().
std::string run(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "windows") {
        std::string out = "[";
        bool first = true;
        for (TopWindow* w : top_windows()) {
            out += (first ? "" : ",") + window_json(w);
            first = false;
        }
        return out + "]";
    }
    if (verb == "dialog") {
        DialogWindow* d = active_dialog();
        std::string box = open_message_box_text();
        std::string out = "{\"dialog\":" + (d ? dialog_json(d) : std::string("null"));
        // An empty text from open_message_box_text() is reported as null.
        return out + ",\"message_box\":" + (box.empty() ? "null" : json(box)) + "}";
    }
    if (verb == "menu" || verb == "sysmenu") {
        unsigned id = 0;
        if (!(in >> id)) return "err id";
        TopWindow* w = target_window(in);
        if (!w) return "err window";
        HWND h = w->hwnd();
        bool system = verb == "sysmenu";
        // The window is looked up again by its handle when the action runs, since it may have been
        // closed after the "ok".
        later([h, id, system] {
            TopWindow* t = top_window(h);
            if (t) system ? t->pick_system_menu(id) : t->pick_menu(id);
        });
        return "ok";
    }
    if (verb == "click" || verb == "set" || verb == "select" || verb == "dblclick") {
        int id = 0;
        if (!(in >> id)) return "err id";
        HWND dlg = 0;
        Fl_Widget* w = dialog_widget(id, &dlg);
        if (!w) return "err control";
        std::string rest;
        std::getline(in, rest);
        // Only the one blank that parts the id from the text is dropped; further blanks belong to
        // the text.
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        HWND control = control_of_widget(w);
        later([control, verb, rest] {
            Fl_Widget* target = widget_of(control);
            // A control that has gone or is disabled by now is left alone, as a user could not
            // operate it either.
            if (!target || !target->active()) return;
            if (verb == "click") {
                auto* b = dynamic_cast<Fl_Button*>(target);
                // A real click flips a toggle before its callback runs, and do_callback() alone
                // would not. click_control() puts the model's state back before it presses the
                // button, so the flip does not count twice.
                if (b && b->type() == FL_TOGGLE_BUTTON) b->value(!b->value());
                target->do_callback();
            } else if (verb == "set") {
                if (auto* input = dynamic_cast<Fl_Input_*>(target)) {
                    // value() alone runs no callback; the do_callback() after it makes on_edit()
                    // carry the text into the model and notify the owner.
                    input->value(rest.c_str());
                    target->do_callback();
                }
            } else if (auto* br = dynamic_cast<Fl_Browser*>(target)) {
                int index = std::atoi(rest.c_str());
                br->deselect();
                br->select(index + 1);
                br->value(index + 1);
                // on_list() reads the current event to tell a double click from a single one, so a
                // push is set up for it: one extra click for "dblclick", none for "select". The
                // old values go back afterwards, since these are FLTK globals that other handlers
                // read.
                int saved_event = Fl::e_number, saved_clicks = Fl::e_clicks;
                Fl::e_number = FL_PUSH;
                Fl::e_clicks = verb == "dblclick" ? 1 : 0;
                target->do_callback();
                Fl::e_number = saved_event;
                Fl::e_clicks = saved_clicks;
            }
        });
        return "ok";
    }
    if (verb == "key") {
        std::string name;
        in >> name;
        bool shift = name == "Shift+Tab";
        int key = name == "Escape"           ? FL_Escape
                  : name == "Enter"          ? FL_Enter
                  : (name == "Tab" || shift) ? FL_Tab
                                             : 0;
        if (!key) return "err key";
        later([key, shift] {
            DialogWindow* d = active_dialog();
            if (!d) return;
            // Tab reaches the dialog as a key the focused control left alone; Escape and
            // Enter as shortcuts.
            int event = key == FL_Tab ? FL_KEYBOARD : FL_SHORTCUT;
            // The handlers read the key from FLTK's globals, not from an argument, so they are set
            // for this one call and then put back.
            int saved_key = Fl::e_keysym, saved_event = Fl::e_number, saved_state = Fl::e_state;
            Fl::e_keysym = key;
            Fl::e_number = event;
            Fl::e_state = shift ? FL_SHIFT : 0;
            d->handle(event);
            Fl::e_keysym = saved_key;
            Fl::e_number = saved_event;
            Fl::e_state = saved_state;
        });
        return "ok";
    }
    if (verb == "scroll") {
        // The position is optional and reads as 0 when it is missing.
        int code = 0, position = 0;
        if (!(in >> code)) return "err code";
        in >> position;
        HWND h = main_window();
        later([h, code, position] {
            if (TopWindow* t = top_window(h)) t->user_scroll(code, position);
        });
        return "ok";
    }
    if (verb == "drop") {
        std::string rest;
        std::getline(in, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        HWND h = main_window();
        // Each shown window that differs from h replaces it, so the last shown one in the list
        // wins; the main window remains when there is no other.
        for (TopWindow* w : top_windows())
            if (w->hwnd() != h && w->shown()) h = w->hwnd();  // the newest other window
        std::string text;
        // Blanks turn into line feeds, one path a line: "drop /tmp/a /tmp/b" drops two paths. A
        // path in this command therefore cannot hold a blank itself.
        for (char c : rest)
            text += c == ' ' ? '\n' : c;
        later([h, text] {
            if (TopWindow* t = top_window(h)) t->user_drop(text);
        });
        return "ok";
    }
    if (verb == "wset" || verb == "wclick" || verb == "wkey") {
        // A child control of the newest top window other than the main one (the compose
        // window): set an edit's text, click a button, or type a key into the focused one.
        HWND h = main_window();
        for (TopWindow* w : top_windows())
            if (w->hwnd() != h && w->shown()) h = w->hwnd();
        // The first word is a control id for "wset" and "wclick" and a key name for "wkey"; what
        // follows matters to "wset" alone.
        std::string first, rest;
        in >> first;
        std::getline(in, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        later([h, verb, first, rest] {
            if (verb == "wkey") {
                // The focus is read when the action runs, so the key follows a focus change made
                // by an action queued earlier.
                Fl_Widget* target = Fl::focus();
                bool shift = first == "Shift+Tab";
                int key = first == "Enter" ? FL_Enter : (first == "Tab" || shift) ? FL_Tab : 0;
                if (!target || !key) return;
                int saved_key = Fl::e_keysym, saved_state = Fl::e_state;
                char* saved_text = Fl::e_text;
                int saved_length = Fl::e_length;
                // Static storage starts out zeroed and only the first character is written, so the
                // text stays zero-terminated.
                static char text[2];
                text[0] = key == FL_Tab ? '\t' : '\r';
                Fl::e_keysym = key;
                Fl::e_state = shift ? FL_SHIFT : 0;
                Fl::e_text = text;
                Fl::e_length = 1;
                // Unlike "key", which calls the dialog's handler directly, this goes through
                // FLTK's own dispatch, so the focused control sees the key first, as with real
                // typing.
                Fl::handle(FL_KEYBOARD, target->window());
                Fl::e_keysym = saved_key;
                Fl::e_state = saved_state;
                Fl::e_text = saved_text;
                Fl::e_length = saved_length;
                return;
            }
            Control* c = ui_state::find_control(h, std::atoi(first.c_str()));
            Fl_Widget* target = c ? widget_of(c->hwnd) : nullptr;
            if (!target || !target->active()) return;
            if (verb == "wclick") {
                target->do_callback();
            } else if (auto* input = dynamic_cast<Fl_Input_*>(target)) {
                // A command ends at its line feed, so a text cannot carry a real one; the two
                // characters backslash and n are turned into one here. Other backslashes stay as
                // they are.
                std::string text;
                for (std::size_t i = 0; i < rest.size(); ++i)  // "\n" stands for a line break
                    if (rest[i] == '\\' && i + 1 < rest.size() && rest[i + 1] == 'n') {
                        text += '\n';
                        ++i;
                    } else {
                        text += rest[i];
                    }
                input->value(text.c_str());
                target->do_callback();
            }
        });
        return "ok";
    }
    if (verb == "command") {  // WM_COMMAND posted to a window, as a program posts it
        unsigned id = 0;
        if (!(in >> id)) return "err id";
        TopWindow* w = target_window(in);
        if (!w) return "err window";
        // Posting already puts the work off until messages are handled, so later() is not needed
        // here.
        post_message(w->hwnd(), WM_COMMAND, id, 0);
        return "ok";
    }
    if (verb == "choose") {  // answers the open file chooser at once ("" cancels)
        std::string rest;
        std::getline(in, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        return answer_file_chooser(rest) ? "ok" : "err no chooser";
    }
    if (verb == "wfocus") return std::to_string(get_dlg_ctrl_id(get_focus()));
    if (verb == "wtext") {  // a child control's text in the newest other top window
        int id = 0;
        if (!(in >> id)) return "err id";
        HWND h = main_window();
        for (TopWindow* w : top_windows())
            if (w->hwnd() != h && w->shown()) h = w->hwnd();
        Control* c = ui_state::find_control(h, id);
        return c ? json(get_window_text(c->hwnd)) : std::string("err control");
    }
    if (verb == "wlines") {  // a multi-line edit's text as its lines break on screen
        int id = 0;
        if (!(in >> id)) return "err id";
        HWND h = main_window();
        for (TopWindow* w : top_windows())
            if (w->hwnd() != h && w->shown()) h = w->hwnd();
        Control* c = ui_state::find_control(h, id);
        if (!c) return "err control";
        std::string text = get_window_text(c->hwnd);
        std::string out = "[";
        // Walks the text by byte offsets, one screen line a turn. For "ab cd" broken at the blank,
        // the first turn takes 0 to 2 and skips the blank, the second takes 3 to 5, and the reply
        // is ["ab","cd"]. An empty text gives [].
        int at = 0;
        const int size = static_cast<int>(text.size());
        while (at < size) {
            int end = shown_line_end(c->hwnd, at);
            // For a control that is not a multi-line edit shown_line_end() gives -1, which fails
            // the first test.
            if (end < at || end > size) return "err no multi-line edit";
            out += (at ? "," : "") + json(text.substr(at, end - at));
            // The blank or line feed a line breaks at belongs to no line on screen.
            int next = end < size && (text[end] == '\n' || text[end] == ' ') ? end + 1 : end;
            at = next > at ? next : at + 1;  // never stall
        }
        return out + "]";
    }
    if (verb == "resize") {
        // As the user drags the newest other top window to a new size.
        int width = 0, height = 0;
        if (!(in >> width >> height)) return "err size";
        HWND h = main_window();
        for (TopWindow* w : top_windows())
            if (w->hwnd() != h && w->shown()) h = w->hwnd();
        later([h, width, height] {
            if (TopWindow* t = top_window(h)) t->size(width, height);
        });
        return "ok";
    }
    if (verb == "restore") {
        // As the window manager restores a minimised window.
        HWND h = main_window();
        later([h] { show_window(h, SW_RESTORE); });
        return "ok";
    }
    if (verb == "answer") {
        int answer = 0;
        if (!(in >> answer)) return "err answer";
        later([answer] { answer_open_message_box(answer); });
        return "ok";
    }
    return "err unknown";
}

// Sends the text and its line feed in full, going on after partial writes. An error other than a
// full buffer or an interruption ends the attempt quietly; the connection itself is closed in
// on_client().
void reply(int fd, const std::string& text) {
    std::string out = text + "\n";
    std::size_t sent = 0;
    while (sent < out.size()) {
        // MSG_NOSIGNAL turns a write to a client that has hung up into an error return; without it
        // SIGPIPE could end the program.
        ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The socket does not block, so with its buffer full this waits up to a second for
            // room before the next try.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
            continue;
        }
        return;
    }
}

void on_client(int fd, short) {
    char buf[1024];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero bytes mean that the client has closed its end; an interrupted or empty read just waits
    // for the next call.
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // The watch ends before the descriptor is closed, because the system may give the same
        // number to the next connection.
        unwatch_fd(fd);
        ::close(fd);
        g_clients.erase(fd);
        return;
    }
    std::string& pending = g_clients[fd];
    pending.append(buf, static_cast<std::size_t>(n));
    std::size_t feed;
    // One read may bring several commands or only part of one. Complete lines run in order, each
    // with its own reply, and the remainder waits for more bytes.
    while ((feed = pending.find('\n')) != std::string::npos) {
        std::string line = pending.substr(0, feed);
        pending.erase(0, feed + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        reply(fd, run(line));
    }
    // Only the unfinished remainder is measured here, so input without a line feed cannot pile up
    // without bound: 4096 bytes are kept, 4097 are dropped.
    if (pending.size() > kLineLimit) pending.clear();
}

void on_listen(int fd, short) {
    int client = ::accept(fd, nullptr, nullptr);
    if (client < 0) return;
    ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
    ::fcntl(client, F_SETFD, FD_CLOEXEC);
    // Indexing creates the empty input buffer for this connection.
    g_clients[client];
    watch_fd(client, POLLIN, on_client);
}

}  // namespace

// Takes the same commands without a socket. Queued actions still need the loop to turn before they
// take effect.
std::string run_channel_command(const std::string& line) {
    return run(line);
}

// Gives up without a message when the variable is unset or empty, the path is too long or the
// socket cannot be set up; the program then runs on without the channel.
void start_control_channel() {
    const char* path = std::getenv("KORVO_GUI_CONTROL");
    if (!path || !*path) return;
    sockaddr_un addr{};
    // A path as long as sun_path is refused too, since strcpy() below also needs room for the
    // terminating zero.
    if (std::strlen(path) >= sizeof addr.sun_path) return;
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    ::unlink(path);
    // bind() creates the socket file under the umask, so group and others have no access from the
    // moment it exists. The old mask is restored right after, as it holds for the whole process.
    mode_t old = ::umask(077);
    int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (bound != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return;
    }
    watch_fd(fd, POLLIN, on_listen);
}

}  // namespace plat::gui
