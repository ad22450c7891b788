// Modal dialog windows of the GUI back end (see gui_dialog.h).
#include "platform/gui/gui_dialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>

#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "platform/event.h"
#include "platform/event_internal.h"
#include "platform/gui/gui_controls.h"
#include "platform/gui/gui_desktop.h"
#include "platform/gui/gui_window.h"
#include "platform/styles.h"

namespace plat::gui {
namespace {

constexpr Fl_Color kBackground = 0xC0C0C000;

std::map<HWND, DialogWindow*> g_dialogs;
std::vector<HWND> g_open;  // shown dialogs, oldest first

bool radio_kind(const std::string& k) {
    return k == "RADIOBUTTON" || k == "AUTORADIOBUTTON";
}

// The controls Tab visits, in template order: enabled controls that take input; of a run
// of radio buttons only the checked one (or the first), as the classic dialogs did.
std::vector<HWND> tab_stops(HWND dlg) {
    std::vector<HWND> stops;
    std::vector<Control>* list = ui_state::controls(dlg);
    if (!list) return stops;
    auto focusable = [](const std::string& k) {
        return k == "DEFPUSHBUTTON" || k == "PUSHBUTTON" || k == "BUTTON" || k == "CHECKBOX" ||
               k == "AUTOCHECKBOX" || k == "EDITTEXT" || k == "EDIT" || k == "LISTBOX" ||
               k == "COMBOBOX";
    };
    for (std::size_t i = 0; i < list->size(); ++i) {
        const Control& c = (*list)[i];
        if (!radio_kind(c.kind)) {
            if (c.enabled && focusable(c.kind) && widget_of(c.hwnd)) stops.push_back(c.hwnd);
            continue;
        }
        HWND first = 0, checked = 0;
        for (; i < list->size() && radio_kind((*list)[i].kind); ++i) {
            const Control& r = (*list)[i];
            if (!r.enabled || !widget_of(r.hwnd)) continue;
            if (!first) first = r.hwnd;
            if (r.checked && !checked) checked = r.hwnd;
        }
        --i;
        if (checked || first) stops.push_back(checked ? checked : first);
    }
    return stops;
}

// An arrow key on a radio button moves to the next (or previous) usable button of its run,
// round at the ends, and clicks it: an automatic one becomes the checked one, and the
// procedure hears BN_CLICKED either way, as the classic dialogs did. False when the
// focused control is no radio button.
bool step_radio_group(HWND dlg, HWND current, bool forward) {
    std::vector<Control>* list = ui_state::controls(dlg);
    if (!list || !current) return false;
    std::size_t at = list->size();
    for (std::size_t i = 0; i < list->size(); ++i)
        if ((*list)[i].hwnd == current) at = i;
    if (at == list->size() || !radio_kind((*list)[at].kind)) return false;
    std::size_t first = at, last = at;
    while (first > 0 && radio_kind((*list)[first - 1].kind))
        --first;
    while (last + 1 < list->size() && radio_kind((*list)[last + 1].kind))
        ++last;
    std::size_t count = last - first + 1, pos = at - first;
    for (std::size_t step = 1; step < count; ++step) {
        std::size_t k = first + (forward ? (pos + step) % count : (pos + count - step) % count);
        const Control& next = (*list)[k];
        Fl_Widget* w = widget_of(next.hwnd);
        if (!next.enabled || !w) continue;
        int id = next.id;
        w->take_focus();
        click_control(dlg, id);
        return true;
    }
    return true;  // a run of one: the key stays with it
}

// The letter a control's text marks with '&' (lower case), or 0.
int mnemonic_of(const std::string& text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        return std::tolower(static_cast<unsigned char>(text[i + 1]));
    }
    return 0;
}

// Alt and the underlined letter of a static text: the focus goes to the control that
// follows the text, the first of the following ones that takes input, as the classic
// dialogs did. False when no static text of the dialog carries that letter.
bool focus_by_mnemonic(HWND dlg, int letter) {
    std::vector<Control>* list = ui_state::controls(dlg);
    if (!list || letter == 0) return false;
    std::vector<HWND> stops = tab_stops(dlg);
    for (std::size_t i = 0; i < list->size(); ++i) {
        const Control& c = (*list)[i];
        bool text = c.kind == "LTEXT" || c.kind == "RTEXT" || c.kind == "CTEXT" ||
                    c.kind == "STATIC" || c.kind == "GROUPBOX";
        if (!text || mnemonic_of(get_window_text(c.hwnd)) != letter) continue;
        for (std::size_t k = i + 1; k < list->size(); ++k)
            for (HWND stop : stops)
                if (stop == (*list)[k].hwnd) {
                    if (Fl_Widget* w = widget_of(stop)) w->take_focus();
                    return true;
                }
        return true;
    }
    return false;
}

}  // namespace

DialogWindow::DialogWindow(HWND dlg, const DialogTemplate& tmpl)
    : Fl_Double_Window(10, 10), dlg_(dlg) {
    font_ = dialog_font(tmpl.font_face, tmpl.font_size);
    units_ = base_units_of(font_);
    size(px_x(tmpl.width), px_y(tmpl.height));
    copy_label(tmpl.caption.c_str());
    color(kBackground);
    begin();
    if (std::vector<Control>* controls = ui_state::controls(dlg)) {
        // Copy the handles first: making a widget may touch the model.
        std::vector<std::pair<HWND, int>> ids;
        for (const Control& c : *controls)
            ids.emplace_back(c.hwnd, c.id);
        for (auto& [hwnd, id] : ids) {
            Control* c = ui_state::control_of(hwnd);
            if (!c) continue;
            Fl_Widget* w = make_control(dlg, *c, px_x(c->x), px_y(c->y), px_x(c->width),
                                        px_y(c->height), font_);
            w->color(w->color() == FL_BACKGROUND_COLOR ? kBackground : w->color());
        }
    }
    end();
    set_modal();
    callback(on_close, this);
    g_dialogs[dlg] = this;
    place(tmpl);
}

void DialogWindow::place(const DialogTemplate& tmpl) {
    // Over the owner, as the template places it (its position is relative to the owner);
    // without a shown owner, centred on the screen. The window model holds the result in
    // pixels, so a procedure that moves the dialog (WM_INITDIALOG) works in screen terms.
    HWND owner = event_detail::parent_of(dlg_);
    TopWindow* top = gui::top_window(owner);
    DialogWindow* parent_dialog = dialog_window(owner);
    Fl_Window* over = top ? static_cast<Fl_Window*>(top) : parent_dialog;
    int left, top_y;
    if (over && over->shown()) {
        left = over->x() + px_x(tmpl.x);
        top_y = over->y() + px_y(tmpl.y);
    } else {
        int sx, sy, sw, sh;
        Fl::screen_work_area(sx, sy, sw, sh);
        left = sx + (sw - w()) / 2;
        top_y = sy + (sh - h()) / 3;
    }
    position(left, top_y);
    if (WindowState* s = ui_state::window(dlg_)) {
        s->window_rect = Rect{left, top_y, left + w(), top_y + h()};
        s->client_rect = Rect{0, 0, w(), h()};
    }
}

void DialogWindow::apply_geometry() {
    WindowState* s = ui_state::window(dlg_);
    if (!s) return;
    const Rect& r = s->window_rect;
    int width = r.right - r.left, height = r.bottom - r.top;
    if (width <= 0 || height <= 0) return;
    resize(r.left, r.top, width, height);
}

DialogWindow::~DialogWindow() {
    g_dialogs.erase(dlg_);
    for (auto it = g_open.begin(); it != g_open.end(); ++it)
        if (*it == dlg_) {
            g_open.erase(it);
            break;
        }
}

void DialogWindow::show_modal() {
    // Where the model says: the template's place, or where the procedure moved it.
    apply_geometry();
    show();
    HWND owner = event_detail::parent_of(dlg_);
    Fl_Window* over = gui::top_window(owner);
    if (!over) over = dialog_window(owner);
    mark_as_dialog(this, over);
    g_open.push_back(dlg_);
    // The focus goes to the first control that takes it, unless the program chose one.
    HWND focus = get_focus();
    Fl_Widget* chosen = focus ? widget_of(focus) : nullptr;
    if (chosen && chosen->window() == this) {
        chosen->take_focus();
        return;
    }
    for (int i = 0; i < children(); ++i) {
        Fl_Widget* w = child(i);
        if (w->visible_focus() && w->active() && w->take_focus()) break;
    }
}

int DialogWindow::handle(int event) {
    if (event == FL_KEYBOARD && !(Fl::event_state() & (FL_CTRL | FL_ALT))) {
        int key = Fl::event_key();
        if ((key == FL_Up || key == FL_Down || key == FL_Left || key == FL_Right) &&
            step_radio_group(dlg_, control_holding(Fl::focus()), key == FL_Down || key == FL_Right))
            return 1;
    }
    if (event == FL_KEYBOARD && Fl::event_key() == FL_Tab &&
        !(Fl::event_state() & (FL_CTRL | FL_ALT))) {
        std::vector<HWND> stops = tab_stops(dlg_);
        if (stops.empty()) return 1;
        HWND current = control_holding(Fl::focus());
        std::size_t at = stops.size();
        for (std::size_t i = 0; i < stops.size(); ++i)
            if (stops[i] == current) at = i;
        bool back = (Fl::event_state() & FL_SHIFT) != 0;
        std::size_t next;
        if (at == stops.size())
            next = back ? stops.size() - 1 : 0;
        else
            next = back ? (at + stops.size() - 1) % stops.size() : (at + 1) % stops.size();
        if (Fl_Widget* w = widget_of(stops[next])) w->take_focus();
        return 1;
    }
    if (event == FL_SHORTCUT && Fl::event_alt() && !Fl::event_ctrl()) {
        // Buttons take their own underlined letters; the texts hand theirs on.
        if (Fl_Double_Window::handle(event)) return 1;
        int key = Fl::event_key();
        if (key < 128 && std::isalnum(key) && focus_by_mnemonic(dlg_, std::tolower(key))) return 1;
        return 0;
    }
    if (event == FL_KEYBOARD || event == FL_SHORTCUT) {
        int key = Fl::event_key();
        if (key == FL_Enter || key == FL_KP_Enter) {
            // A multi-line edit keeps its Enter.
            Fl_Widget* f = Fl::focus();
            HWND fh = control_holding(f);
            Control* fc = fh ? ui_state::control_of(fh) : nullptr;
            if (fc && (fc->style & ES_MULTILINE) && event == FL_KEYBOARD)
                return Fl_Double_Window::handle(event);
            // The focused push button, else the default one.
            int id = -1;
            if (fc && (fc->kind == "PUSHBUTTON" || fc->kind == "DEFPUSHBUTTON")) id = fc->id;
            if (id < 0)
                if (std::vector<Control>* list = ui_state::controls(dlg_))
                    for (const Control& c : *list)
                        if (c.kind == "DEFPUSHBUTTON") {
                            id = c.id;
                            break;
                        }
            if (id < 0) id = IDOK;
            if (ui_state::find_control(dlg_, id))
                click_control(dlg_, id);
            else
                send_message(dlg_, WM_COMMAND, static_cast<WPARAM>(id), 0);
            return 1;
        }
        if (key == FL_Escape) {
            send_message(dlg_, WM_COMMAND, IDCANCEL, 0);
            return 1;
        }
    }
    return Fl_Double_Window::handle(event);
}

void DialogWindow::on_close(Fl_Widget*, void* data) {
    auto* self = static_cast<DialogWindow*>(data);
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;  // handled above
    send_message(self->dlg_, WM_CLOSE, 0, 0);
}

DialogWindow* dialog_window(HWND dlg) {
    auto it = g_dialogs.find(dlg);
    return it == g_dialogs.end() ? nullptr : it->second;
}

DialogWindow* active_dialog() {
    for (auto it = g_open.rbegin(); it != g_open.rend(); ++it)
        if (DialogWindow* d = dialog_window(*it))
            if (d->shown()) return d;
    return nullptr;
}

}  // namespace plat::gui
