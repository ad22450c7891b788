// Top-level windows of the GUI back end (see gui_window.h).
#include "platform/gui/gui_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Menu_Item.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Scrollbar.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/event.h"
#include "platform/gui/gui_controls.h"
#include "platform/gui/gui_desktop.h"
#include "platform/gui/gui_fonts.h"
#include "platform/gui/gui_icons.h"
#include "platform/resources.h"

namespace plat::gui {
namespace {

constexpr int kMenuHeight = 25;
constexpr int kScrollWidth = 16;
constexpr Fl_Color kBackground = 0xC0C0C000;  // RGB(192, 192, 192)
// Floor for the window's size, applied in the constructor, min_size() and apply_geometry().
constexpr int kMinWidth = 120, kMinHeight = 40;

// Does not own the windows: the TopWindow constructor adds an entry and the destructor removes it.
std::map<HWND, TopWindow*> g_windows;
// The window whose WM_PAINT is running inside ClientArea::draw(), 0 outside it.
HWND g_painting = 0;

// WM_VSCROLL as the classic system sent it: the code in wParam, the thumb position in the
// low word of lParam.
void post_scroll(HWND hwnd, int code, int position) {
    // The casts to 16 bits come before the widening, so a negative value cannot fill the bits
    // above its word.
    post_message(hwnd, WM_VSCROLL, static_cast<WPARAM>(static_cast<std::uint16_t>(code)),
                 make_lparam(static_cast<std::uint16_t>(position), 0));
}

// The key named after the tab of a menu item's text ("&Undo\tAlt+BkSp", "Cu&t\tCTRL_X") as
// an FLTK shortcut, so the menu shows it; 0 when there is none or it is not understood.
int menu_shortcut(const std::string& text) {
    // Words before a separator are modifiers and the last word is the key. "Alt+BkSp" gives FL_ALT
    // | FL_BackSpace; "CTRL_X" gives FL_CTRL | 'x', as '_' separates just like '+'.
    std::size_t tab = text.find('\t');
    if (tab == std::string::npos) return 0;
    std::string name = text.substr(tab + 1);
    // Lowers a but not b, so the words compared against must be written in lower case.
    auto same = [](const std::string& a, const char* b) {
        std::size_t n = std::strlen(b);
        if (a.size() != n) return false;
        for (std::size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
        return true;
    };
    static const struct {
        const char* name;
        int key;
    } keys[] = {{"bksp", FL_BackSpace}, {"backspace", FL_BackSpace}, {"del", FL_Delete},
                {"delete", FL_Delete},  {"ins", FL_Insert},          {"insert", FL_Insert},
                {"esc", FL_Escape},     {"enter", FL_Enter},         {"tab", FL_Tab}};
    int modifiers = 0;
    std::size_t start = 0;
    // The bound includes name.size() so that "Ctrl+" still reads its empty last word, which
    // matches no key and gives 0.
    while (start <= name.size()) {
        std::size_t end = name.find_first_of("+_", start);
        bool last = end == std::string::npos;
        std::string word = name.substr(start, last ? std::string::npos : end - start);
        if (!last) {  // a modifier
            // An unknown word here rejects the whole shortcut, so that the menu does not show a
            // wrong key.
            if (same(word, "ctrl"))
                modifiers |= FL_CTRL;
            else if (same(word, "alt"))
                modifiers |= FL_ALT;
            else if (same(word, "shift"))
                modifiers |= FL_SHIFT;
            else
                return 0;
            start = end + 1;
            continue;
        }
        // FLTK names letter keys by their lower-case character; Shift is a modifier bit of its
        // own.
        if (word.size() == 1 && std::isalnum(static_cast<unsigned char>(word[0])))
            return modifiers | std::tolower(static_cast<unsigned char>(word[0]));
        if (word.size() >= 2 && (word[0] == 'F' || word[0] == 'f')) {
            int n = std::atoi(word.c_str() + 1);
            // atoi() would read "F1x" as 1, so the rest of the word must be digits; "F13" fails
            // the range.
            if (n >= 1 && n <= 12 && word.find_first_not_of("0123456789", 1) == std::string::npos)
                return modifiers | (FL_F + n);
        }
        for (const auto& k : keys)
            if (same(word, k.name)) return modifiers | k.key;
        return 0;
    }
    return 0;
}

}  // namespace

// The program's drawing surface: the console text, a minimised window's icon.
class WindowPaint final : public PaintContext {
  public:
    // The measuring methods below use FLTK's current font, so the system font is selected before
    // the program asks for a size.
    WindowPaint(TopWindow* w, bool live) : w_(w), live_(live) {
        FontChoice f = system_font();
        fl_font(f.face, f.size);
    }
    int text_height() override { return fl_height(); }
    int external_leading() override { return 0; }
    // Client sizes come from the platform layer, not from the ClientArea widget, which also spans
    // the strip under the scroll bar.
    int client_height() override {
        Rect r = get_client_rect(w_->hwnd());
        return r.bottom - r.top;
    }
    int client_width() override {
        Rect r = get_client_rect(w_->hwnd());
        return r.right - r.left;
    }
    int text_width(const std::string& text) override {
        return static_cast<int>(fl_width(text.data(), static_cast<int>(text.size())) + 0.5);
    }
    void draw_text(int x, int y, const std::string& text) override {
        if (!live_) return;
        Fl_Group* area = w_->client_group();
        int top = area->y() + y;
        if (top > area->y() + area->h()) return;  // below the client area: clipped
        fl_color(FL_BLACK);
        // The program's y is the top of the line, while FLTK draws from the baseline. With a
        // height of 14 and a descent of 3, the baseline lies 11 pixels below top.
        fl_draw(text.data(), static_cast<int>(text.size()), area->x() + x,
                top + fl_height() - fl_descent());
        // Kept with the program's own y, not the widget's; ClientArea::draw() empties the list
        // before each full paint.
        w_->drawn_.emplace_back(y, text);
    }
    void draw_icon(int x, int y, const std::string& icon_name) override {
        // Noted before the live_ test, so a WM_PAINT sent for a minimised window still updates the
        // desktop's icon.
        w_->icon_drawn(icon_name);
        if (!live_) return;
        const Fl_RGB_Image* image = icon_image(icon_name);
        Fl_Group* area = w_->client_group();
        // The cast is needed because FLTK's draw() is not const.
        if (image) const_cast<Fl_RGB_Image*>(image)->draw(area->x() + x, area->y() + y);
    }

  private:
    TopWindow* w_;
    bool live_;
};

// The client area: light grey, painted by the program, holding the child controls.
class ClientArea : public Fl_Group {
  public:
    ClientArea(TopWindow* owner, int x, int y, int w, int h) : Fl_Group(x, y, w, h), owner_(owner) {
        box(FL_FLAT_BOX);
        color(kBackground);
        // The Fl_Group constructor made this area the current group. end() hands that back to the
        // TopWindow, so the scroll bar created next becomes the window's child and not the area's.
        end();
    }
    void draw() override {
        // Drawn while the program thinks it minimised: a window manager that shows the
        // window normal has restored it (without one the window shows the icon).
        WindowState* s = ui_state::window(owner_->hwnd());
        if (s && s->iconic && wm_state(owner_) == 1) {
            s->iconic = false;
            s->show_command = SW_RESTORE;
        }
        // Only widgets changed: draw those alone. Painting the area would erase the
        // controls that stay as they are (the back buffer keeps the rest).
        if ((damage() & ~FL_DAMAGE_CHILD) == 0) {
            if (is_window(owner_->hwnd())) draw_children();
            return;
        }
        // Keeps the program's drawing off the menu bar and other widgets outside the area.
        fl_push_clip(x(), y(), w(), h());
        fl_color(color());
        fl_rectf(x(), y(), w(), h());
        owner_->drawn_.clear();
        owner_->drawn_icon_.clear();
        HWND hwnd = owner_->hwnd();
        // The earlier value is put back afterwards, so a paint nested in another leaves the outer
        // one's handle in place.
        HWND before = g_painting;
        g_painting = hwnd;
        // Sent, not posted: the program must draw now, while FLTK has this window as its drawing
        // target.
        send_message(hwnd, WM_PAINT, 0, 0);
        g_painting = before;
        fl_pop_clip();
        // The WM_PAINT handler may have ended the window, so the handle is checked again before
        // the controls are drawn.
        if (is_window(hwnd)) draw_children();
    }
    int handle(int event) override {
        HWND hwnd = owner_->hwnd();
        // Child controls get the event first; the system menu and wheel scrolling below see what
        // they leave unused.
        int used = Fl_Group::handle(event);
        if (used) return used;
        if (event == FL_PUSH && Fl::event_button() == FL_RIGHT_MOUSE &&
            !owner_->system_items_.empty()) {
            owner_->popup_system_menu();
            return 1;
        }
        if (event == FL_MOUSEWHEEL && Fl::event_dy() != 0) {
            WindowState* s = ui_state::window(hwnd);
            if (!s || !s->scroll_shown) return 0;
            // One wheel event makes one line whatever the size of event_dy(); a negative value
            // means up.
            int code = Fl::event_dy() < 0 ? SB_LINEUP : SB_LINEDOWN;
            post_scroll(hwnd, code, 0);
            return 1;
        }
        return 0;
    }

  private:
    TopWindow* owner_;
};

// The vertical scroll bar: arrows, page areas and the thumb send their own codes; the
// position shown is the one the program sets.
class ConsoleScrollbar : public Fl_Scrollbar {
  public:
    ConsoleScrollbar(TopWindow* owner, int x, int y, int w, int h)
        : Fl_Scrollbar(x, y, w, h), owner_(owner) {
        type(FL_VERTICAL);
        when(FL_WHEN_RELEASE);
        linesize(1);
    }
    int handle(int event) override {
        // Repeats the bar's geometry to tell which part was hit. With width 16, height 232 and
        // slider size 0.08, the track is 200 and the thumb 16 pixels. At the middle of the range
        // the thumb starts at 16 + 92 = 108, so 108 to 123 drags, less pages up and more pages
        // down.
        if (event == FL_PUSH && Fl::event_button() == FL_LEFT_MOUSE) {
            int ey = Fl::event_y() - y();
            int arrow = w();
            int track = h() - 2 * arrow;
            int thumb = std::max(arrow, static_cast<int>(slider_size() * track + 0.5));
            double range = maximum() - minimum();
            // An empty range puts the thumb at the top instead of dividing by zero.
            double frac = range > 0 ? (value() - minimum()) / range : 0.0;
            int thumb_top = arrow + static_cast<int>(frac * (track - thumb) + 0.5);
            dragging_ = false;
            // Arrow and page presses skip Fl_Scrollbar::handle(), so the thumb does not move until
            // the program sets a new position and scroll_changed() shows it.
            if (ey < arrow) return send(SB_LINEUP, 0);
            if (ey >= h() - arrow) return send(SB_LINEDOWN, 0);
            if (ey < thumb_top) return send(SB_PAGEUP, 0);
            if (ey >= thumb_top + thumb) return send(SB_PAGEDOWN, 0);
            dragging_ = true;
            return Fl_Scrollbar::handle(event);
        }
        if (event == FL_DRAG || event == FL_RELEASE) {
            // After an arrow or page press the base class has seen no push, so the rest of that
            // gesture is swallowed.
            if (!dragging_) return 1;
            int used = Fl_Scrollbar::handle(event);
            if (event == FL_RELEASE) {
                dragging_ = false;
                // The position goes out once, at release, after the base class has settled the
                // value; the drag itself posts nothing.
                send(SB_THUMBPOSITION, static_cast<int>(value()));
            }
            return used;
        }
        if (event == FL_MOUSEWHEEL) return 0;  // the client area turns it into lines
        return Fl_Scrollbar::handle(event);
    }
    // Returns 1 so that handle() can pass it on as "event used".
    int send(int code, int position) {
        post_scroll(owner_->hwnd(), code, position);
        return 1;
    }

  private:
    TopWindow* owner_;
    bool dragging_ = false;
};

// The menu bar of a program window: the window hears WM_INITMENU before a menu opens, so it
// can grey or enable items first, as on Windows.
class ProgramMenuBar : public Fl_Menu_Bar {
  public:
    ProgramMenuBar(HWND owner, int x, int y, int w, int h)
        : Fl_Menu_Bar(x, y, w, h), owner_(owner) {}
    int handle(int event) override {
        // Sent before the menu is looked at, so the items the handler enables or greys already
        // count in the active() test below and in the drop-down.
        if ((event == FL_PUSH || event == FL_SHORTCUT) && is_window(owner_))
            send_message(owner_, WM_INITMENU, 0, 0);
        if (event == FL_SHORTCUT && visible_r() && menu()) {
            // An item of the bar itself ("&Create_Msg...") has no drop-down to open: its
            // underlined letter with Alt picks it at once.
            const Fl_Menu_Item* item = menu()->find_shortcut(nullptr, true);
            if (item && !item->submenu() && item->active()) {
                picked(item);
                return 1;
            }
        }
        return Fl_Menu_Bar::handle(event);
    }

  private:
    HWND owner_;
};

TopWindow::TopWindow(HWND hwnd, const WindowSpec& desc)
    : Fl_Double_Window(std::max(desc.width, kMinWidth), std::max(desc.height, kMinHeight)),
      hwnd_(hwnd) {
    // A place outside this range, or 0,0 for other classes than "KORVOD", is not applied, which
    // leaves the placing to the desktop. position() runs the overridden resize() while the child
    // widgets do not exist yet; layout() returns early for that reason.
    if (desc.x > -10000 && desc.x < 10000 && desc.y > -10000 && desc.y < 10000 &&
        (desc.x != 0 || desc.y != 0 || desc.class_name == "KORVOD"))
        position(desc.x, desc.y);
    copy_label(desc.title.c_str());
    xclass(desc.class_name.c_str());
    color(kBackground);
    int top = 0;
    // With no menu name, or one that has no template, there is no bar and the client area starts
    // at 0.
    const MenuTemplate* menu = desc.menu.empty() ? nullptr : find_menu_template(desc.menu);
    begin();
    if (menu) {
        menubar_ = new ProgramMenuBar(hwnd_, 0, 0, w(), kMenuHeight);
        FontChoice f = dialog_font("MS Sans Serif", 8);
        menubar_->textfont(f.face);
        menubar_->textsize(f.size);
        menubar_->box(FL_FLAT_BOX);
        for (const MenuItem& top_item : menu->items) {
            std::string head = menu_label(top_item.text);
            if (top_item.popup.empty()) {
                // The item's id travels in the user data; on_menu(), enable_menu() and pick_menu()
                // read it back from there.
                menubar_->add(head.c_str(), 0, on_menu,
                              reinterpret_cast<void*>(static_cast<std::uintptr_t>(top_item.id)));
                continue;
            }
            int last = -1;
            for (const MenuItem& item : top_item.popup) {
                // An item without text and id is a separator. FLTK has no such item, so the line
                // is a flag on the item before it; a separator at the head of a popup is dropped.
                if (item.text.empty() && item.id == 0) {
                    if (last >= 0) menubar_->mode(last, menubar_->mode(last) | FL_MENU_DIVIDER);
                    continue;
                }
                // FLTK takes the slash as a step into a submenu, so "File/Open" lands under
                // "File".
                std::string path = head + "/" + menu_label(item.text);
                last = menubar_->add(path.c_str(), menu_shortcut(item.text), on_menu,
                                     reinterpret_cast<void*>(static_cast<std::uintptr_t>(item.id)));
            }
        }
        top = kMenuHeight;
    }
    // The area takes the full width and the bar lies over its right edge. The bar is created later
    // and so drawn on top; it stays hidden until scroll_changed() shows it.
    client_ = new ClientArea(this, 0, top, w(), h() - top);
    vbar_ = new ConsoleScrollbar(this, w() - kScrollWidth, top, kScrollWidth, h() - top);
    vbar_->hide();
    end();
    // Without a resizable widget FLTK does not scale the children; layout() places them after a
    // resize.
    resizable(nullptr);
    min_w_ = kMinWidth;
    min_h_ = kMinHeight;
    size_range(min_w_, min_h_);
    callback(on_close, this);
    // The program icon the desktop shows; the server draws its own while minimised.
    draws_own_icon_ = desc.class_name == "KORVOD";
    if (!draws_own_icon_)
        if (const Fl_RGB_Image* image = icon_image("WS_SMTP")) {
            icon(image);
            window_icon_ = "WS_SMTP";
        }
    register_top_window(hwnd, this);
}

TopWindow::~TopWindow() {
    // A pending timer holds a pointer to this window and must not fire after it is gone.
    Fl::remove_timeout(on_icon_due, this);
    unregister_top_window(hwnd_);
}

Fl_Group* TopWindow::client_group() {
    return client_;
}

void TopWindow::layout() {
    if (!client_ || !vbar_) return;  // still being built
    laying_out_ = true;
    int top = menubar_ ? kMenuHeight : 0;
    if (menubar_) menubar_->resize(0, 0, w(), kMenuHeight);
    // The controls keep their pixel places: move the area without scaling its children.
    client_->resizable(nullptr);
    client_->resize(0, top, w(), h() - top);
    vbar_->resize(w() - kScrollWidth, top, kScrollWidth, h() - top);
    // The thumb is made as long as an arrow: a height of 232 leaves a track of 200, and 16 / 200 =
    // 0.08. A track of 10 would give 1.6, capped at 1; no track at all gives 1 without dividing.
    int track = vbar_->h() - 2 * kScrollWidth;
    vbar_->slider_size(track > 0 ? std::min(1.0, static_cast<double>(kScrollWidth) / track) : 1.0);
    laying_out_ = false;
}

void TopWindow::min_size(int width, int height) {
    min_w_ = std::max(width, kMinWidth);
    min_h_ = std::max(height, kMinHeight);
    size_range(min_w_, min_h_);
}

// FLTK pins the size hints of a window without a resizable widget to its size (min = max)
// whenever the program resizes it, and the window manager then offers neither resizing nor
// maximising: the hints are set back to the window's own minimum after every resize.
void TopWindow::resize_keeping_hints(int x, int y, int w, int h) {
    Fl_Double_Window::resize(x, y, w, h);
    size_range(min_w_, min_h_);
}

// FLTK also comes here when the user or the window manager moves or resizes the window, so this is
// where the model learns of it. Before the first show nothing is stored; show_command() does that.
// A plain move needs no redraw.
void TopWindow::resize(int x, int y, int w, int h) {
    bool resized = w != this->w() || h != this->h();
    resize_keeping_hints(x, y, w, h);
    layout();
    if (!laying_out_ && shown()) store_geometry();
    if (resized) redraw();
}

// Copies the widget's geometry into the model. A 640 by 480 window with a menu bar and a visible
// scroll bar has a client area of 624 by 455.
void TopWindow::store_geometry() {
    if (!vbar_) return;
    int top = menubar_ ? kMenuHeight : 0;
    Rect window_rect{x(), y(), x() + w(), y() + h()};
    Rect client_rect{0, 0, w() - (vbar_->visible() ? kScrollWidth : 0), h() - top};
    WindowState* s = ui_state::window(hwnd_);
    if (!s) return;
    Rect old = s->client_rect;
    bool changed = old.right != client_rect.right || old.bottom != client_rect.bottom;
    s->window_rect = window_rect;
    s->client_rect = client_rect;
    // Passed on when the client size changed; for a plain move the two assignments above are
    // enough.
    if (changed) ui_state::store_geometry(hwnd_, window_rect, client_rect);
}

// The opposite way to store_geometry(): the model's geometry goes to the window. The model holds
// the client height, so 400 under a menu bar makes a window 425 high.
void TopWindow::apply_geometry() {
    WindowState* s = ui_state::window(hwnd_);
    if (!s) return;
    int top = menubar_ ? kMenuHeight : 0;
    int width = std::max(s->client_rect.right - s->client_rect.left, kMinWidth);
    int height = std::max(s->client_rect.bottom - s->client_rect.top + top, kMinHeight);
    laying_out_ = true;
    // Bypasses the overridden resize(), which would write the geometry back into the model;
    // layout() and redraw() therefore have to be called here.
    resize_keeping_hints(s->window_rect.left, s->window_rect.top, width, height);
    laying_out_ = false;
    layout();
    redraw();
}

void TopWindow::show_command(int command) {
    switch (command) {
        case SW_HIDE:
            // Returns before the code below, so a window hidden from the start does not use up its
            // first show.
            hide();
            return;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
            // Without a window manager the window stays on screen and shows its icon.
            iconizing_ = true;
            // iconizing_ tells handle() that the FL_HIDE or FL_SHOW arising here is the program's
            // own doing and not the desktop's.
            iconize();  // a window not shown yet starts minimised
            iconizing_ = false;
            refresh_own_icon();
            break;
        default:
            if (!shown() || !visible()) show();
            break;
    }
    // resize() stores nothing while the window is not shown, so the model gets its first geometry
    // here. The flag also keeps handle() from taking the first FL_SHOW for a restore.
    if (!shown_once_) {
        shown_once_ = true;
        store_geometry();
    }
    if (command == SW_SHOWMAXIMIZED) {
        int sx, sy, sw, sh;
        Fl::screen_work_area(sx, sy, sw, sh);
        // Maximising is a plain resize to the work area, and through resize() the model follows.
        resize(sx, sy, sw, sh);
    }
    client_->redraw();
}

int TopWindow::handle(int event) {
    // May be null when the model has no such window, so the cases below test it before use.
    WindowState* s = ui_state::window(hwnd_);
    switch (event) {
        case FL_ENTER:
        case FL_MOVE:
            // The pointer over the window: the program chooses its cursor (the wait
            // cursor while it works), as the classic WM_SETCURSOR let it.
            if (send_message(hwnd_, WM_SETCURSOR, static_cast<WPARAM>(hwnd_), 0) == 0)
                cursor(FL_CURSOR_DEFAULT);  // not handled: the class cursor, the arrow
            break;
        case FL_SHOW:
            // The window manager restored a minimised window.
            if (s && s->iconic && !iconizing_ && shown_once_ && wm_state(this) == 1) {
                s->iconic = false;
                s->show_command = SW_RESTORE;
                client_->redraw();
            }
            break;
        case FL_HIDE:
            // A hide that comes neither from iconize() in show_command() nor from SW_HIDE is the
            // desktop minimising the window.
            if (s && !iconizing_ && shown() && s->show_command != SW_HIDE) {
                s->iconic = true;
                refresh_own_icon();
            }
            break;
        case FL_DND_ENTER:
        case FL_DND_DRAG:
        case FL_DND_RELEASE:
            // Returning 1 tells FLTK that the drop is welcome; the data then arrives as FL_PASTE.
            // Setting belowmouse() here is what lets the test in that case succeed.
            if (accepts_files_) {
                Fl::belowmouse(this);
                return 1;
            }
            break;
        case FL_DND_LEAVE:
            if (accepts_files_) return 1;
            break;
        case FL_PASTE:
            // A paste that arrives while another widget is under the pointer is not taken for a
            // drop.
            if (accepts_files_ && Fl::belowmouse() == this) {
                user_drop(std::string(Fl::event_text(), Fl::event_length()));
                return 1;
            }
            break;
        default:
            break;
    }
    return Fl_Double_Window::handle(event);
}

void TopWindow::scroll_changed() {
    WindowState* s = ui_state::window(hwnd_);
    if (!s) return;
    // Read before show() and hide() change it; the comparisons further down need the earlier
    // state.
    bool was = vbar_->visible() != 0;
    vbar_->bounds(s->scroll_min, s->scroll_max);
    // Setting the value runs no callback and posts no WM_VSCROLL, so the program's own position
    // does not come back to it as a scroll.
    vbar_->Fl_Slider::value(s->scroll_pos);
    if (s->scroll_shown && !was) vbar_->show();
    if (!s->scroll_shown && was) vbar_->hide();
    if (was != s->scroll_shown) {
        // The client area loses or regains the bar's width.
        int top = menubar_ ? kMenuHeight : 0;
        s->client_rect = Rect{0, 0, w() - (s->scroll_shown ? kScrollWidth : 0), h() - top};
    }
    vbar_->redraw();
    if (was != s->scroll_shown) client_->redraw();
}

bool TopWindow::scroll_visible() const {
    return vbar_->visible() != 0;
}

// An id of 0 makes a separator in popup_system_menu().
void TopWindow::add_system_item(UINT id, const std::string& text) {
    system_items_.emplace_back(id, text);
}

// Redraws the area on screen; for a minimised window that draws its own icon, a WM_PAINT is
// scheduled as well.
void TopWindow::invalidate() {
    client_->redraw();
    refresh_own_icon();
}

void TopWindow::refresh_own_icon() {
    WindowState* s = ui_state::window(hwnd_);
    if (!draws_own_icon_ || icon_due_ || !s || !s->iconic) return;
    icon_due_ = true;  // one paint for any number of changes until the loop runs
    // A zero delay moves the paint to the loop's next turn, out of whatever call led here.
    Fl::add_timeout(0.0, on_icon_due, this);
}

void TopWindow::on_icon_due(void* data) {
    auto* self = static_cast<TopWindow*>(data);
    // Cleared before the WM_PAINT, so a change the handler makes can schedule another paint. The
    // window may have been restored since the timer was set, hence the new look at iconic.
    self->icon_due_ = false;
    WindowState* s = ui_state::window(self->hwnd_);
    // Outside draw() the paint context draws nothing and only notes the icon.
    if (s && s->iconic) send_message(self->hwnd_, WM_PAINT, 0, 0);
}

// With live false, the context measures text and notes icons but puts nothing on screen.
std::unique_ptr<PaintContext> TopWindow::paint_context(bool live) {
    return std::make_unique<WindowPaint>(this, live);
}

void TopWindow::icon_drawn(const std::string& name) {
    drawn_icon_ = name;
    // Programs draw the same icon at paint after paint; the desktop hears of it when the name
    // changes. An unknown name leaves window_icon_ and the desktop's icon as they were.
    if (name == window_icon_) return;
    const Fl_RGB_Image* image = icon_image(name);
    if (!image) return;
    window_icon_ = name;
    icon(image);  // what the desktop shows for the minimised window
    // For an RGB image the first data pointer is the block of pixels.
    set_icon_pixmap(this, name, reinterpret_cast<const unsigned char*>(*image->data()), image->w(),
                    image->h());
}

void TopWindow::enable_menu(UINT id, bool enabled) {
    if (!menubar_) return;
    // FLTK keeps the bar and its popups in one flat array in which an entry without a label ends a
    // submenu, hence the label test. The search does not stop at a match, so items that share an
    // id change together.
    for (int i = 0; i < menubar_->size(); ++i) {
        const Fl_Menu_Item* item = menubar_->menu() + i;
        if (!item->label() || item->submenu() ||
            reinterpret_cast<std::uintptr_t>(item->user_data()) != id)
            continue;
        int mode = menubar_->mode(i);
        menubar_->mode(i, enabled ? mode & ~FL_MENU_INACTIVE : mode | FL_MENU_INACTIVE);
    }
}

bool TopWindow::pick_menu(UINT id) {
    if (!menubar_) return false;
    for (int i = 0; i < menubar_->size(); ++i) {
        const Fl_Menu_Item* item = menubar_->menu() + i;
        if (item->label() && !item->submenu() &&
            reinterpret_cast<std::uintptr_t>(item->user_data()) == id) {
            // picked() runs the item's callback, so the choice reaches the program through
            // on_menu() as a user's click would.
            menubar_->picked(item);
            return true;
        }
    }
    return false;
}

// Posts the same WM_SYSCOMMAND as a choice in popup_system_menu(), without opening the popup.
bool TopWindow::pick_system_menu(UINT id) {
    for (auto& [item_id, text] : system_items_)
        if (item_id == id) {
            post_message(hwnd_, WM_SYSCOMMAND, id, 0);
            return true;
        }
    return false;
}

void TopWindow::popup_system_menu() {
    std::vector<Fl_Menu_Item> items;
    std::vector<std::string> labels;
    // The items point into these strings, and growth of the vector could move them; the reserve
    // rules that out.
    labels.reserve(system_items_.size());
    for (auto& [id, text] : system_items_) {
        if (id == 0) {
            if (!items.empty()) items.back().flags |= FL_MENU_DIVIDER;
            continue;
        }
        labels.push_back(label_text(text, true));
        Fl_Menu_Item item{};
        item.text = labels.back().c_str();
        item.user_data_ = reinterpret_cast<void*>(static_cast<std::uintptr_t>(id));
        items.push_back(item);
    }
    if (items.empty()) return;
    // FLTK finds the end of a menu by an item without text.
    items.push_back(Fl_Menu_Item{});
    // Waits until the user picks or dismisses the menu and gives null when dismissed. labels must
    // live until then.
    const Fl_Menu_Item* picked = items[0].popup(Fl::event_x(), Fl::event_y());
    if (picked)
        post_message(hwnd_, WM_SYSCOMMAND,
                     static_cast<WPARAM>(reinterpret_cast<std::uintptr_t>(picked->user_data())), 0);
}

// Goes through the bar's own send(), so it posts just what a click on the bar posts and leaves the
// thumb to the program.
void TopWindow::user_scroll(int code, int position) {
    vbar_->send(code, position);
}

void TopWindow::user_drop(const std::string& text) {
    std::vector<std::string> paths = parse_dropped_paths(text);
    // Text without any path posts nothing.
    if (!paths.empty()) ui_state::post_drop(hwnd_, std::move(paths));
}

void TopWindow::on_close(Fl_Widget*, void* data) {
    auto* self = static_cast<TopWindow*>(data);
    // FLTK runs a window's callback for an unused Escape too, which must not close a program
    // window.
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    // The window stays open here; what happens next is up to the program's WM_CLOSE handler.
    post_message(self->hwnd_, WM_CLOSE, 0, 0);
}

void TopWindow::on_menu(Fl_Widget* w, void* data) {
    // The widget is the menu bar, whose window is the TopWindow that built it; data is the item's
    // id.
    auto* self = static_cast<TopWindow*>(w->window());
    if (!self) return;
    post_message(self->hwnd_, WM_COMMAND,
                 static_cast<WPARAM>(reinterpret_cast<std::uintptr_t>(data)), 0);
}

TopWindow* top_window(HWND hwnd) {
    // find() instead of [] keeps a lookup of an unknown handle from adding an empty entry.
    auto it = g_windows.find(hwnd);
    return it == g_windows.end() ? nullptr : it->second;
}

void register_top_window(HWND hwnd, TopWindow* w) {
    g_windows[hwnd] = w;
}
void unregister_top_window(HWND hwnd) {
    g_windows.erase(hwnd);
}

// A copy in handle order, so windows may open or close while the caller walks it; the pointers are
// good as long as their windows live.
std::vector<TopWindow*> top_windows() {
    std::vector<TopWindow*> out;
    for (auto& [h, w] : g_windows)
        out.push_back(w);
    return out;
}

HWND painting_window() {
    return g_painting;
}

}  // namespace plat::gui
