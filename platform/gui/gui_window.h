// Top-level windows of the GUI back end: a main (or other top-level) window whose client area
// is painted by the program's WM_PAINT, with the menu of its resources, a vertical scroll
// bar that sends WM_VSCROLL codes as the classic one did, the system menu items on a
// right-click popup, the icon drawn while minimised, and dropped files. Child controls live
// in the client area at pixel positions. Loop thread only; every user action goes out as a
// posted or sent message and tolerates the window dying meanwhile.
#pragma once

#include <FL/Fl_Double_Window.H>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/backend.h"

class Fl_Group;
class Fl_Menu_Bar;

namespace plat::gui {

class ClientArea;
class ConsoleScrollbar;
class WindowPaint;

class TopWindow : public Fl_Double_Window {
  public:
    TopWindow(HWND hwnd, const WindowSpec& desc);
    ~TopWindow() override;

    HWND hwnd() const { return hwnd_; }
    Fl_Group* client_group();
    int handle(int event) override;
    void resize(int x, int y, int w, int h) override;

    // Back-end hooks.
    void show_command(int command);
    // The smallest size the user may give the window (its size hints; never a maximum).
    void min_size(int width, int height);
    void apply_geometry();  // WindowState -> window
    void scroll_changed();
    void add_system_item(UINT id, const std::string& text);
    void accept_files(bool accept) { accepts_files_ = accept; }
    void invalidate();
    // A window that draws its own icon (no program icon) and is minimised: its WM_PAINT
    // runs soon without drawing, so the icon it picks becomes the window's icon property,
    // which a window manager shows (it never asks a minimised window to paint).
    void refresh_own_icon();

    // Painting (ClientArea::draw and begin_paint).
    std::unique_ptr<PaintContext> paint_context(bool live);
    void icon_drawn(const std::string& name);

    // What the last paint put on the screen (tests read it through the control channel).
    const std::vector<std::pair<int, std::string>>& drawn_lines() const { return drawn_; }
    const std::string& drawn_icon() const { return drawn_icon_; }
    const std::string& window_icon() const { return window_icon_; }
    bool scroll_visible() const;
    // Menu and system menu as the user picks them.
    bool pick_menu(UINT id);
    void enable_menu(UINT id, bool enabled);  // greys or enables a command of the menu bar
    bool pick_system_menu(UINT id);
    // A user click on the scroll bar part that sends this code (thumb: position).
    void user_scroll(int code, int position);
    // Files dropped as FLTK hands them over (file:// URIs or paths, one per line).
    void user_drop(const std::string& text);
    std::vector<std::pair<UINT, std::string>> system_items() const { return system_items_; }

  private:
    friend class ClientArea;
    friend class WindowPaint;
    void layout();
    void store_geometry();
    void popup_system_menu();
    static void on_close(Fl_Widget* w, void* data);
    static void on_menu(Fl_Widget* w, void* data);
    static void on_icon_due(void* data);

    HWND hwnd_;
    Fl_Menu_Bar* menubar_ = nullptr;
    ClientArea* client_ = nullptr;
    ConsoleScrollbar* vbar_ = nullptr;
    std::vector<std::pair<UINT, std::string>> system_items_;
    std::string window_icon_;
    std::vector<std::pair<int, std::string>> drawn_;
    std::string drawn_icon_;
    bool accepts_files_ = false;
    bool laying_out_ = false;
    void resize_keeping_hints(int x, int y, int w, int h);
    int min_w_ = 0, min_h_ = 0;  // the size hints' minimum (kMinWidth, kMinHeight at least)
    bool iconizing_ = false;
    bool shown_once_ = false;
    bool draws_own_icon_ = false;
    bool icon_due_ = false;
};

// The window of hwnd, or nullptr.
TopWindow* top_window(HWND hwnd);
void register_top_window(HWND hwnd, TopWindow* w);
void unregister_top_window(HWND hwnd);
std::vector<TopWindow*> top_windows();

// The window whose WM_PAINT runs inside its draw() right now (0: none).
HWND painting_window();

}  // namespace plat::gui
