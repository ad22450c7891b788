// The GUI back end on FLTK 1.3: real windows for the programs' windows, menus from their
// resources, modal dialogs rendered from their templates, message boxes, the file chooser,
// the clipboard and dropped files, with FLTK's loop hosting the event layer. It renders the
// shared window state and control model (platform/backend.h) and writes user changes back
// through ui_state. make_gui_backend() returns nullptr when the display cannot be opened.
// Loop thread only; every hook tolerates handles that died meanwhile.
#include "platform/gui/gui_backend.h"

#include <FL/Fl.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Tooltip.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <dlfcn.h>

#include <cstdlib>

#include "platform/backend.h"
#include "platform/event.h"
#include "platform/event_internal.h"
#include "platform/gui/gui_channel.h"
#include "platform/gui/gui_controls.h"
#include "platform/gui/gui_dialog.h"
#include "platform/gui/gui_fonts.h"
#include "platform/gui/gui_loop.h"
#include "platform/gui/gui_message_box.h"
#include "platform/gui/gui_services.h"
#include "platform/gui/gui_window.h"

namespace plat {
namespace gui {
namespace {

constexpr const char* kDialogClass = "#32770";

class GuiBackend final : public Backend {
  public:
    const char* name() const override { return "fltk"; }
    LoopHost* loop_host() override { return &fltk_loop_host(); }

    void window_created(HWND hwnd, const WindowSpec& desc) override {
        if (desc.class_name == kDialogClass) return;  // made in dialog_created
        new TopWindow(hwnd, desc);
    }

    void window_destroyed(HWND hwnd) override {
        if (widget_of(hwnd)) {
            // A control: its widget leaves its window now, so the window's own deletion
            // never meets it again.
            forget_control(hwnd, true);
            return;
        }
        if (TopWindow* w = top_window(hwnd)) {
            unregister_top_window(hwnd);
            w->hide();
            Fl::delete_widget(w);
            return;
        }
        if (DialogWindow* d = dialog_window(hwnd)) {
            d->hide();
            Fl::delete_widget(d);
        }
    }

    void window_text_changed(HWND hwnd) override {
        std::string title = get_window_text(hwnd);
        if (TopWindow* w = top_window(hwnd)) w->copy_label(title.c_str());
        if (DialogWindow* d = dialog_window(hwnd)) d->copy_label(title.c_str());
    }

    void show_window(HWND hwnd, int command) override {
        if (TopWindow* w = top_window(hwnd)) w->show_command(command);
        if (Fl_Widget* control = widget_of(hwnd)) {
            command == SW_HIDE ? control->hide() : control->show();
            if (control->window()) control->window()->redraw();
        }
    }

    void bring_to_top(HWND hwnd) override {
        if (DialogWindow* d = active_dialog()) {
            d->show();
            return;
        }
        if (TopWindow* w = top_window(hwnd)) w->show();
    }

    void min_size_changed(HWND hwnd) override {
        WindowState* s = ui_state::window(hwnd);
        if (TopWindow* w = top_window(hwnd); w && s) w->min_size(s->min_width, s->min_height);
    }

    void window_moved(HWND hwnd, bool) override {
        if (TopWindow* w = top_window(hwnd)) w->apply_geometry();
        if (DialogWindow* d = dialog_window(hwnd)) d->apply_geometry();
        Fl_Widget* control = widget_of(hwnd);
        WindowState* s = ui_state::window(hwnd);
        if (!control || !s) return;
        // A child control moves in pixels within its window's client area.
        int ox = 0, oy = 0;
        if (TopWindow* owner = top_window(parent_owner(hwnd))) {
            ox = owner->client_group()->x();
            oy = owner->client_group()->y();
        }
        const Rect& r = s->window_rect;
        control->resize(ox + r.left, oy + r.top, r.right - r.left, r.bottom - r.top);
        if (control->window()) control->window()->redraw();
    }

    void menu_item_enabled(HWND hwnd, UINT id, bool enabled) override {
        if (TopWindow* w = top_window(hwnd)) w->enable_menu(id, enabled);
    }

    bool key_down(int virtual_key) override {
        if (virtual_key == VK_SHIFT) return (Fl::event_state() & FL_SHIFT) != 0;
        return false;
    }
    bool widgets_type_keys() const override { return true; }

    BaseUnits dialog_base_units() override { return base_units_of(system_font()); }

    std::unique_ptr<PaintContext> begin_paint(HWND hwnd) override {
        TopWindow* w = top_window(hwnd);
        if (!w) return std::make_unique<NoPaint>(hwnd);
        return w->paint_context(painting_window() == hwnd);
    }

    void invalidated(HWND hwnd, bool) override {
        if (TopWindow* w = top_window(hwnd)) w->invalidate();
        if (DialogWindow* d = dialog_window(hwnd)) d->redraw();
    }

    void scroll_changed(HWND hwnd) override {
        if (TopWindow* w = top_window(hwnd)) w->scroll_changed();
    }

    void system_menu_appended(HWND hwnd, UINT id, const std::string& text) override {
        if (TopWindow* w = top_window(hwnd)) w->add_system_item(id, text);
    }

    void set_cursor(Cursor cursor) override {
        Fl_Cursor c = cursor == Cursor::wait ? FL_CURSOR_WAIT : FL_CURSOR_DEFAULT;
        for (TopWindow* w : top_windows())
            if (w->shown()) w->cursor(c);
        if (DialogWindow* d = active_dialog()) d->cursor(c);
    }

    int message_box(HWND owner, const std::string& text, const std::string& caption,
                    UINT style) override {
        return run_message_box(owner, text, caption, style);
    }

    void dialog_created(HWND dlg) override {
        const DialogTemplate* tmpl = ui_state::dialog_template(dlg);
        if (tmpl) new DialogWindow(dlg, *tmpl);
    }

    void dialog_shown(HWND dlg) override {
        if (DialogWindow* d = dialog_window(dlg)) d->show_modal();
    }

    void dialog_destroyed(HWND dlg) override {
        if (DialogWindow* d = dialog_window(dlg)) d->hide();
    }

    void control_created(HWND owner, int id) override {
        TopWindow* w = top_window(owner);
        Control* c = ui_state::find_control(owner, id);
        if (!w || !c) return;
        Fl_Group* area = w->client_group();
        area->begin();
        make_control(owner, *c, area->x() + c->x, area->y() + c->y, c->width, c->height,
                     dialog_font("MS Sans Serif", 8));
        area->end();
        w->redraw();
    }

    void control_changed(HWND owner, int id) override { sync_control(owner, id); }

    void focus_changed(HWND focus) override {
        Fl_Widget* w = focus ? widget_of(focus) : nullptr;
        if (w && w->window() && w->window()->shown() && Fl::focus() != w) w->take_focus();
    }

    bool edit_command(HWND edit, UINT msg) override { return edit_command_on_widget(edit, msg); }

    void edit_font(HWND edit, const std::string& face, int height, int weight,
                   bool fixed) override {
        FontChoice f = fixed ? fixed_font(height < 0 ? -height : height) : dialog_font(face, 8);
        if (!fixed && height != 0) f.size = height < 0 ? -height : height;
        if (weight >= 700) f.face = fixed ? FL_COURIER_BOLD : FL_HELVETICA_BOLD;
        set_widget_font(edit, f);
        // What a line of n characters takes on screen: the advance of a fixed face, the
        // dialog-unit average of a variable one.
        if (Control* c = ui_state::control_of(edit)) {
            fl_font(f.face, f.size);
            c->char_width = fixed ? static_cast<int>(fl_width("M") + 0.5) : base_units_of(f).x;
        }
    }

    std::string clipboard_text() override { return read_clipboard(); }
    void set_clipboard_text(const std::string& text) override { write_clipboard(text); }

    void drag_accept_files(HWND hwnd, bool accept) override {
        if (TopWindow* w = top_window(hwnd)) w->accept_files(accept);
    }

    std::optional<std::string> open_file(HWND owner, const OpenFileRequest& request) override {
        return choose_file(owner, request);
    }

  private:
    // A window the back end shows nothing of: metrics only.
    class NoPaint final : public PaintContext {
      public:
        explicit NoPaint(HWND hwnd) : hwnd_(hwnd) {}
        int text_height() override { return 16; }
        int external_leading() override { return 0; }
        int client_height() override {
            Rect r = get_client_rect(hwnd_);
            return r.bottom - r.top;
        }
        void draw_text(int, int, const std::string&) override {}
        void draw_icon(int, int, const std::string&) override {}

      private:
        HWND hwnd_;
    };

    static HWND parent_owner(HWND hwnd) { return event_detail::parent_of(hwnd); }
};

}  // namespace
}  // namespace gui

std::unique_ptr<Backend> make_gui_backend() {
    // Open the display ourselves: FLTK ends the program when it cannot. The X library
    // comes with FLTK's own; its entry is looked up at run time.
    using OpenDisplay = Display* (*)(const char*);
    auto open_display = reinterpret_cast<OpenDisplay>(::dlsym(RTLD_DEFAULT, "XOpenDisplay"));
    if (!fl_display) {  // a second back end of the same process shares the connection
        Display* display = open_display ? open_display(nullptr) : nullptr;
        if (!display) return nullptr;
        fl_open_display(display);
    }
    Fl::scheme("none");
    Fl::visual(FL_DOUBLE | FL_INDEX);
    Fl::option(Fl::OPTION_FNFC_USES_GTK, false);
    Fl::option(Fl::OPTION_VISIBLE_FOCUS, true);
    gui::install_fonts();
    Fl_Tooltip::font(FL_HELVETICA);
    FL_NORMAL_SIZE = gui::dialog_font("MS Sans Serif", 8).size;
    static bool channel_started = false;
    if (!channel_started) gui::start_control_channel();
    channel_started = true;
    return std::make_unique<gui::GuiBackend>();
}

}  // namespace plat

// The module's entry, looked up by name when the program loads the window back end.
extern "C" plat::Backend* korvo_make_gui_backend() {
    return plat::make_gui_backend().release();
}
