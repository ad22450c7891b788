// Control widgets of the GUI back end (see gui_controls.h).
#include "platform/gui/gui_controls.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Input_Choice.H>
#include <FL/Fl_Menu_Button.H>
#include <FL/Fl_Multi_Browser.H>
#include <FL/Fl_Multiline_Input.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Secret_Input.H>
#include <FL/fl_draw.H>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <type_traits>

#include "platform/event.h"
#include "platform/event_internal.h"
#include "platform/gui/gui_icons.h"
#include "platform/styles.h"
#include "platform/ui.h"

namespace plat::gui {
namespace {

// Builds an FLTK widget for each dialog control and keeps it in step with the control's model in
// ui_state. make_control() creates the widget, stores the control's handle in its user data and
// records it in g_entries; from then on sync_widget() carries the model to the widget, while the
// callbacks on_button(), on_edit(), on_list() and on_choice() carry user input to the model and
// send WM_COMMAND to the owner. g_syncing marks the first direction, so that changes made by the
// program do not come back as user input. Notifications run program code that may destroy the
// control, so handles are checked again after them. forget_control() ends a widget's record.
enum class Kind { push, check, radio, text, group, edit, list, combo, icon, other };

// The kind fixed at creation decides which casts sync_widget() may make on the widget, so the two
// belong together and do not change afterwards.
struct Entry {
    Fl_Widget* widget = nullptr;
    Kind kind = Kind::other;
    // At -1 they differ from a model selection that starts at 0 or later, so the first sync
    // applies it.
    int applied_start = -1, applied_end = -1;  // the edit selection last put on the widget
};

// A handle missing here has no widget, and the functions below then do nothing or return null, 0,
// -1 or false.
std::map<HWND, Entry> g_entries;
bool g_syncing = false;      // model -> widget in progress: widget callbacks stay quiet
bool g_list_called = false;  // a list's callback ran for the click being handled

// Matches the resource keywords and class names exactly, case included. An unknown kind becomes
// Kind::other and is shown as static text.
Kind kind_of(const std::string& k) {
    if (k == "DEFPUSHBUTTON" || k == "PUSHBUTTON" || k == "BUTTON") return Kind::push;
    if (k == "CHECKBOX" || k == "AUTOCHECKBOX") return Kind::check;
    if (k == "RADIOBUTTON" || k == "AUTORADIOBUTTON") return Kind::radio;
    if (k == "LTEXT" || k == "CTEXT" || k == "RTEXT" || k == "STATIC") return Kind::text;
    if (k == "GROUPBOX") return Kind::group;
    if (k == "EDITTEXT" || k == "EDIT") return Kind::edit;
    if (k == "LISTBOX") return Kind::list;
    if (k == "COMBOBOX") return Kind::combo;
    if (k == "ICON") return Kind::icon;
    return Kind::other;
}

// Reads back the handle that make_control() stored. On a widget made elsewhere the user data may
// be something else, which is why control_of_widget() checks the result against g_entries.
HWND hwnd_of(const Fl_Widget* w) {
    return static_cast<HWND>(reinterpret_cast<std::uintptr_t>(w->user_data()));
}

HWND owner_of(HWND control) {
    return event_detail::parent_of(control);
}

// Tells the owner of a control about an event, and does nothing once the control has gone. The
// owner's code runs inside this call, so a caller must not rely on a Control pointer it fetched
// before.
void send_notify(HWND control, unsigned code) {
    Control* c = ui_state::control_of(control);
    if (!c) return;
    HWND owner = owner_of(control);
    // The low 16 bits carry the id and the bits above them the code: id 1003 with code 1 gives
    // 0x000103EB. The cast to 16 bits keeps an id of -1 as 0xFFFF, where its sign bits would
    // otherwise run over the code.
    send_message(
        owner, WM_COMMAND,
        static_cast<WPARAM>(static_cast<std::uint16_t>(c->id)) | (static_cast<WPARAM>(code) << 16),
        static_cast<LPARAM>(control));
}

// A widget that took the focus from FLTK (a click, a Tab of its own) hands it to the model.
void focus_taken_by_user(const Fl_Widget* widget) {
    if (g_syncing) return;
    HWND self = hwnd_of(widget);
    if (is_window(self) && get_focus() != self) {
        // A focus event that set_focus() raises on a widget returns at the test above instead of
        // coming round again.
        g_syncing = true;
        set_focus(self);
        g_syncing = false;
    }
}

// Every control widget tells the model when the user gives it the focus.
template <class Base>
class Tracked : public Base {
  public:
    using Base::Base;
    // The program's procedure sees a key first, then the paste limit is checked, and only then
    // does FLTK act. The focus is reported after the widget has accepted it, so a refused focus
    // does not reach the model.
    int handle(int event) override {
        if (event == FL_KEYBOARD && key_swallowed()) return 1;
        if (event == FL_PASTE && paste_refused()) return 1;
        int used = Base::handle(event);
        if (event == FL_FOCUS && used) focus_taken_by_user(this);
        return used;
    }

  private:
    // An input refuses a paste that would pass its limit whole, where FLTK would cut it
    // short without a word, and tells its owner (EN_MAXTEXT).
    bool paste_refused() {
        if constexpr (std::is_base_of_v<Fl_Input_, Base>) {
            Fl_Input_& in = *this;
            // The selection will be replaced and so does not count. With 8 in the field, 3 of them
            // selected and a limit of 10, a paste of 5 makes 10 and passes, while a paste of 6
            // makes 11 and is refused.
            int selected = std::abs(in.position() - in.mark());
            if (in.size() - selected + Fl::event_length() <= in.maximum_size()) return false;
            send_notify(hwnd_of(this), EN_MAXTEXT);
            return true;
        } else {
            return false;
        }
    }
    // A key goes to the control's procedure first, as WM_KEYDOWN and WM_CHAR (a program may
    // have put a procedure of its own in front); a non-zero result swallows it.
    bool key_swallowed() {
        HWND self = hwnd_of(this);
        if (!is_window(self)) return false;
        if (Fl::event_alt()) return false;  // a menu or dialog key, no character
        int key = Fl::event_key();
        // Tab and Enter go out as both a key and a character; another key goes out as a character
        // only, and only if it yields exactly one byte. Longer UTF-8 sequences send neither
        // message and go straight on to FLTK.
        WPARAM vk = 0, ch = 0;
        if (key == FL_Tab) {
            vk = VK_TAB;
            ch = '\t';
        } else if (key == FL_Enter || key == FL_KP_Enter) {
            vk = VK_RETURN;
            ch = '\r';
        } else if (Fl::event_length() == 1) {
            ch = static_cast<unsigned char>(Fl::event_text()[0]);
        }
        LRESULT down = vk ? send_message(self, WM_KEYDOWN, vk, 0) : 0;
        // The procedure may have destroyed the control while it handled WM_KEYDOWN, so the handle
        // is checked again before WM_CHAR.
        LRESULT typed = ch && is_window(self) ? send_message(self, WM_CHAR, ch, 0) : 0;
        return down != 0 || typed != 0;
    }
};

// A multi-line edit whose lines may break short of its right edge (edit_set_wrap_width).
// FLTK breaks an input's lines at the widget's own width, so while it draws or handles an
// event its width reads as the wrap width; frame and text area keep the full width. A
// nested loop inside an event (a dialog opened from a callback) draws at the full width.
class WrapInput : public Fl_Multiline_Input {
  public:
    using Fl_Multiline_Input::Fl_Multiline_Input;
    // Zero or less means no width of its own, and the lines then break at the widget's edge.
    // sync_widget() calls this on each sync, so an unchanged width must not cost a redraw.
    void wrap_width(int pixels) {
        if (pixels == wrap_width_) return;
        wrap_width_ = pixels;
        redraw();
    }
    int handle(int event) override {
        Narrow n(*this);
        return Fl_Multiline_Input::handle(event);
    }
    void draw() override {
        Narrow n(*this);
        Fl_Boxtype b = box();
        // The widget reads as narrowed here, so the frame and text area take the saved full width;
        // otherwise the frame would shrink to the wrap width.
        if (damage() & FL_DAMAGE_ALL) draw_box(b, x(), y(), n.full, h(), color());
        drawtext(x() + Fl::box_dx(b), y() + Fl::box_dy(b), n.full - Fl::box_dw(b),
                 h() - Fl::box_dh(b));
    }
    // Asks FLTK for the line end under the same narrowed width that draw() uses, so that the
    // answer matches the screen.
    int shown_line_end(int position) {
        Narrow n(*this);
        return line_end(position);
    }

  private:
    // Narrows the widget for the length of one scope. Scopes may nest, as when handling an event
    // asks for a line end: an inner one finds narrowed_ set, takes the full width from full_w_ and
    // changes nothing, so only the outermost one restores it.
    struct Narrow {
        WrapInput& in;
        int full;
        int narrowed = -1;
        explicit Narrow(WrapInput& i) : in(i), full(i.narrowed_ ? i.full_w_ : i.w()) {
            if (i.narrowed_ || i.wrap_width_ <= 0 || !i.wrap()) return;
            // A wrap width of 300 in a box whose frame takes 4 pixels gives 306. If that is no
            // less than the real width, the widget's own edge breaks the lines and nothing is
            // narrowed.
            int inner = i.wrap_width_ + Fl::box_dw(i.box()) + 2;  // FLTK's own text inset
            if (inner >= full) return;
            i.full_w_ = full;
            i.narrowed_ = true;
            narrowed = inner;
            i.w(inner);
        }
        ~Narrow() {
            // A negative value marks a scope that changed nothing and so has nothing to undo.
            if (narrowed < 0) return;
            in.narrowed_ = false;
            if (in.w() == narrowed) in.w(full);  // unless a callback resized the widget
        }
        // A copy would restore the width a second time, possibly in the middle of another scope.
        Narrow(const Narrow&) = delete;
        Narrow& operator=(const Narrow&) = delete;
    };
    // full_w_ holds a valid width only while narrowed_ is set.
    int wrap_width_ = 0, full_w_ = 0;
    bool narrowed_ = false;
};

// A list box: a double click on the item already selected changes no selection, so FLTK
// calls back only for the first click; the second one still reaches the program.
template <class Base>
class ListBox : public Tracked<Base> {
  public:
    using Tracked<Base>::Tracked;
    int handle(int event) override {
        // Enter belongs to the dialog (its default button), as in a classic list box; FLTK's
        // browser would take it for a selection of its own.
        if (event == FL_KEYBOARD && (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter))
            return 0;
        // on_list() sets the flag during the push. A double click that did change the selection
        // has then called back already and is not reported twice.
        if (event == FL_PUSH) g_list_called = false;
        int used = Tracked<Base>::handle(event);
        if (event == FL_PUSH && used && Fl::event_clicks() && !g_list_called) this->do_callback();
        return used;
    }
};

class PushButton : public Tracked<Fl_Button> {
  public:
    PushButton(int x, int y, int w, int h, bool is_default)
        : Tracked<Fl_Button>(x, y, w, h), default_(is_default) {}
    // The default button is drawn one pixel smaller on each side, which leaves room for the black
    // ring that marks it. Other buttons keep FLTK's look.
    void draw() override {
        if (!default_) return Fl_Button::draw();
        Fl_Button::draw_box(value() ? FL_DOWN_BOX : FL_UP_BOX, x() + 1, y() + 1, w() - 2, h() - 2,
                            color());
        draw_label(x() + 1, y() + 1, w() - 2, h() - 2);
        fl_color(FL_BLACK);
        fl_rect(x(), y(), w(), h());
        if (Fl::focus() == this) draw_focus();
    }
    bool is_default() const { return default_; }

  private:
    bool default_;
};

class StaticText : public Fl_Box {
  public:
    // The flag makes the label drawing take an ampersand as an underline mark; a plain Fl_Box
    // would show the character itself.
    StaticText(int x, int y, int w, int h) : Fl_Box(x, y, w, h) { set_flag(SHORTCUT_LABEL); }
};

class GroupFrame : public Fl_Box {
  public:
    using Fl_Box::Fl_Box;
    void draw() override {
        fl_font(labelfont(), labelsize());
        // The frame's top line runs through the middle of the caption while the bottom edge stays
        // in place. At y 10 with a font height of 16 the line lies at 18 and the frame is 8 pixels
        // shorter than the widget.
        int mid = y() + fl_height() / 2;
        fl_draw_box(FL_ENGRAVED_FRAME, x(), mid, w(), h() - (mid - y()), FL_GRAY);
        if (!label() || !*label()) return;
        int tw = 0, th = 0;
        measure_label(tw, th);
        fl_color(parent() ? parent()->color() : FL_GRAY);
        // Clears a gap in the frame line in the parent's colour, 2 pixels wider than the caption
        // on either side; the text then starts at x + 8.
        fl_rectf(x() + 6, y(), tw + 4, fl_height());
        draw_label(x() + 8, y(), tw, fl_height(), FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    }
};

class IconBox : public Fl_Box {
  public:
    IconBox(int x, int y, int w, int h, std::string name) : Fl_Box(x, y, w, h), name_(name) {}
    void draw() override {
        // A name without an image gives null, and nothing is drawn.
        const Fl_RGB_Image* image = icon_image(name_);
        if (image) const_cast<Fl_RGB_Image*>(image)->draw(x(), y());
    }

  private:
    std::string name_;
};

// A combo box with an edit field. Tab belongs to the dialog, which moves on to the next
// control (FLTK's group would only step between the field and its arrow), and the list
// drops down under the whole box, as wide as the box, instead of beside its arrow.
class ComboBox : public Fl_Input_Choice {
  public:
    using Fl_Input_Choice::Fl_Input_Choice;
    int handle(int event) override {
        // Returning 0 leaves the key unused, so that it can travel up to the dialog.
        if (event == FL_KEYBOARD && Fl::event_key() == FL_Tab) return 0;
        if (event == FL_PUSH && Fl::event_inside(menubutton()) && menubutton()->active()) {
            drop_down();
            return 1;
        }
        if (event == FL_KEYBOARD && Fl::event_key() == FL_Down && Fl::event_alt()) {
            drop_down();
            return 1;
        }
        int used = Fl_Input_Choice::handle(event);
        if (event == FL_FOCUS && used) focus_taken_by_user(this);
        return used;
    }

  private:
    void drop_down() {
        Fl_Menu_Button* button = menubutton();
        // FLTK counts the terminating entry in a menu's size, so a size of 1 is an empty list and
        // there is nothing to open.
        if (!button->menu() || button->size() <= 1) return;
        // pulldown() runs an event loop of its own and picked() runs the callback; either may
        // delete this box. After each of them the tracker tells whether its members may still be
        // touched.
        Fl_Widget_Tracker alive(this);
        const Fl_Menu_Item* picked = button->menu()->pulldown(x(), y(), w(), h(), nullptr, button);
        if (alive.exists() && picked) button->picked(picked);
        if (alive.exists()) input()->take_focus();
    }
};

// The face each widget was given; what it draws with may be a fallback face for characters
// that face lacks (fit_faces).
std::map<const Fl_Widget*, Fl_Font> g_base_faces;

// Switches a widget's faces to ones that draw all of its text.
void fit_faces(Fl_Widget* w) {
    auto it = g_base_faces.find(w);
    if (it == g_base_faces.end()) return;
    // The search starts from the widget's own face each time, not from the one in use, so a text
    // that no longer needs a fallback returns to its base face.
    Fl_Font base = it->second;
    Fl_Font label = face_for_text(base, w->label() ? w->label() : "");
    bool changed = label != w->labelfont();
    w->labelfont(label);
    if (auto* in = dynamic_cast<Fl_Input_*>(w)) {
        Fl_Font text = face_for_text(base, in->value() ? in->value() : "");
        changed = changed || text != in->textfont();
        in->textfont(text);
    } else if (auto* b = dynamic_cast<Fl_Browser*>(w)) {
        // A browser draws all its lines in one face, so that face has to suit all the items
        // together.
        std::string all;
        for (int i = 1; i <= b->size(); ++i)
            all += b->text(i) ? b->text(i) : "";
        Fl_Font text = face_for_text(base, all);
        changed = changed || text != b->textfont();
        b->textfont(text);
    }
    if (changed) w->redraw();
}

void set_font(Fl_Widget* w, const FontChoice& f) {
    // Recorded first, because fit_faces() skips a widget without a base face. The face set below
    // is only a start and may be replaced there; the size stays.
    g_base_faces[w] = f.face;
    w->labelfont(f.face);
    w->labelsize(f.size);
    if (auto* in = dynamic_cast<Fl_Input_*>(w)) {
        in->textfont(f.face);
        in->textsize(f.size);
    } else if (auto* b = dynamic_cast<Fl_Browser_*>(w)) {
        b->textfont(f.face);
        b->textsize(f.size);
    } else if (auto* m = dynamic_cast<Fl_Menu_*>(w)) {
        m->textfont(f.face);
        m->textsize(f.size);
    } else if (auto* ic = dynamic_cast<Fl_Input_Choice*>(w)) {
        ic->textfont(f.face);
        ic->textsize(f.size);
        // The input field inside the box draws with its own settings and has to be given the font
        // separately.
        ic->input()->textfont(f.face);
        ic->input()->textsize(f.size);
    }
}

// Sends nothing itself: click_control() lets the model decide what the click changes and who hears
// of it.
void on_button(Fl_Widget* w, void*) {
    if (g_syncing) return;
    HWND self = hwnd_of(w);
    click_control(owner_of(self), ui_state::control_of(self) ? ui_state::control_of(self)->id : 0);
}

// Carries the widget's text and selection into the model. It runs on each change the user makes
// and is also called directly by edit_command_on_widget().
void on_edit(Fl_Widget* w, void*) {
    if (g_syncing) return;
    HWND self = hwnd_of(w);
    Control* c = ui_state::control_of(self);
    auto* in = dynamic_cast<Fl_Input_*>(w);
    if (!c || !in) return;
    // The model still holds the text from before the change here; store_text() below overwrites
    // it, so this has to come first.
    c->undo_text = get_window_text(self);
    fit_faces(in);
    ui_state::store_text(owner_of(self), c->id, in->value() ? in->value() : "");
    if ((c = ui_state::control_of(self))) {
        // FLTK's mark and position may lie either way round, while the model wants the start
        // first: mark 7 and position 3 are stored as 3 and 7.
        c->sel_start = in->mark() < in->position() ? in->mark() : in->position();
        c->sel_end = in->mark() < in->position() ? in->position() : in->mark();
    }
    // Sent last, so that a handler that reads the control finds the new text and selection.
    send_notify(self, EN_CHANGE);
}

void on_list(Fl_Widget* w, void*) {
    if (g_syncing) return;
    g_list_called = true;
    HWND self = hwnd_of(w);
    Control* c = ui_state::control_of(self);
    auto* b = dynamic_cast<Fl_Browser*>(w);
    if (!c || !b) return;
    HWND owner = owner_of(self);
    bool multiple = (c->style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0;
    // Several items may be on in a multiple-selection list, so each flag is copied, within the
    // shorter of the two lists. A single-selection list stores one index, where FLTK's 0 for no
    // line becomes -1.
    if (multiple) {
        for (int i = 0; i < static_cast<int>(c->selected.size()) && i < b->size(); ++i)
            c->selected[i] = b->selected(i + 1) != 0;
        ui_state::store_caret(owner, c->id, b->value() - 1);  // the item clicked last
    } else {
        ui_state::store_selection(owner, c->id, b->value() - 1);
    }
    // Style and click state are read before anything is sent: the owner's code may destroy the
    // control, which would leave c dangling, or run a loop that changes FLTK's current event.
    bool notify = (c->style & LBS_NOTIFY) != 0;
    bool twice = Fl::event_clicks() != 0 && Fl::event() == FL_PUSH;
    if (notify) send_notify(self, LBN_SELCHANGE);
    // A double click reports the selection first and the double click second, provided the control
    // has outlived the first message.
    if (notify && twice && is_window(self)) send_notify(self, LBN_DBLCLK);
}

void on_choice(Fl_Widget* w, void*) {
    if (g_syncing) return;
    HWND self = hwnd_of(w);
    Control* c = ui_state::control_of(self);
    if (!c) return;
    HWND owner = owner_of(self);
    if (auto* ch = dynamic_cast<Fl_Choice*>(w)) {
        ui_state::store_selection(owner, c->id, ch->value());
        send_notify(self, CBN_SELCHANGE);
    } else if (auto* ic = dynamic_cast<Fl_Input_Choice*>(w)) {
        std::string text = ic->value() ? ic->value() : "";
        int index = -1;
        // The loop runs to the end, so among equal items the last one counts: picking "a" from a,
        // b, a gives index 2.
        for (std::size_t i = 0; i < c->items.size(); ++i)
            if (c->items[i] == text) index = static_cast<int>(i);
        // Text that matches an item may also have been typed. Only when the menu button has
        // changed too does it count as a pick from the list; otherwise it is stored as edited
        // text.
        if (index >= 0 && ic->menubutton()->changed()) {
            ui_state::store_selection(owner, c->id, index);
            send_notify(self, CBN_SELCHANGE);
        } else {
            ui_state::store_text(owner, c->id, text);
            send_notify(self, 5);  // CBN_EDITCHANGE
        }
    }
}

Fl_Widget* make_edit(const Control& c, int x, int y, int w, int h) {
    Fl_Input* in;
    // The password style is tested first, so it wins over the multi-line style when both are set.
    if (c.style & ES_PASSWORD)
        in = new Tracked<Fl_Secret_Input>(x, y, w, h);
    else if (c.style & ES_MULTILINE)
        in = new Tracked<WrapInput>(x, y, w, h);
    else
        in = new Tracked<Fl_Input>(x, y, w, h);
    // Lines wrap only without ES_AUTOHSCROLL; with it, long lines run on and the field scrolls
    // sideways.
    if (c.style & ES_MULTILINE) in->wrap((c.style & ES_AUTOHSCROLL) == 0);
    in->readonly((c.style & ES_READONLY) != 0);
    // The callback runs on each change, not just on leaving the field, so the model's text keeps
    // up with the typing.
    in->when(FL_WHEN_CHANGED);
    in->callback(on_edit);
    in->color(FL_WHITE);
    return in;
}

void fill_browser(Fl_Browser* b, const Control& c) {
    // The lines are rebuilt only when an item differs, because clear() would also lose the scroll
    // position on each sync.
    bool same = b->size() == static_cast<int>(c.items.size());
    for (int i = 0; same && i < b->size(); ++i)
        same = c.items[i] == b->text(i + 1);
    if (!same) {
        b->clear();
        for (const std::string& item : c.items)
            b->add(item.c_str());
    }
    bool multiple = (c.style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0;
    for (int i = 0; i < b->size(); ++i) {
        bool on = multiple ? (i < static_cast<int>(c.selected.size()) && c.selected[i])
                           : c.selection == i;
        // Only lines whose state differs are touched, which spares the others a redraw.
        if ((b->selected(i + 1) != 0) != on) b->select(i + 1, on ? 1 : 0);
    }
    // With a single selection the chosen line is also scrolled into view. A multiple-selection
    // list stays where the user left it.
    if (!multiple && c.selection >= 0 && c.selection < b->size()) {
        b->value(c.selection + 1);
        b->make_visible(c.selection + 1);
    }
    if (!multiple && c.selection < 0) b->deselect();
}

void fill_menu(Fl_Menu_* m, const Control& c) {
    m->clear();
    for (const std::string& item : c.items)
        m->add(menu_label(item).c_str());
}

}  // namespace

// Turns Windows label text into FLTK's. An @ is doubled because FLTK would read it as the start of
// a symbol. With keeps_mnemonic "Save && E&xit" stays as it is; without it the result is "Save &
// Exit".
std::string label_text(const std::string& text, bool keeps_mnemonic) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (ch == '@') {
            out += "@@";
        } else if (ch == '&') {
            bool doubled = i + 1 < text.size() && text[i + 1] == '&';
            if (keeps_mnemonic) {
                out += doubled ? "&&" : "&";
                // Steps over the second ampersand of a pair, which would otherwise be read as the
                // start of a new mark.
                if (doubled) ++i;
            } else if (doubled) {
                out += '&';
                ++i;
            }
        } else {
            out += ch;
        }
    }
    return out;
}

// Prepares an item for Fl_Menu_::add(), which reads a slash as a submenu, a backslash as an escape
// and a leading underscore as a divider. "a/b" becomes "a\/b", and "Open" followed by a tab and
// "Ctrl+O" is cut to "Open".
std::string menu_label(const std::string& text) {
    std::string out;
    std::string shown = text.substr(0, text.find('\t'));
    for (std::size_t i = 0; i < shown.size(); ++i) {
        char ch = shown[i];
        if (ch == '/' || ch == '\\' || (ch == '_' && i == 0)) out += '\\';
        out += ch;
    }
    return label_text(out, true);
}

// Creates the widget for a control, records it and brings it up to date with the model. The model
// must already hold the control under c.hwnd, since the text and the first sync are read through
// that handle.
Fl_Widget* make_control(HWND, const Control& c, int x, int y, int w, int h,
                        const FontChoice& font) {
    Entry e;
    e.kind = kind_of(c.kind);
    std::string text = get_window_text(c.hwnd);
    Fl_Widget* widget = nullptr;
    switch (e.kind) {
        case Kind::push:
            widget = new PushButton(x, y, w, h, c.kind == "DEFPUSHBUTTON");
            widget->callback(on_button);
            break;
        case Kind::check:
            widget = new Tracked<Fl_Check_Button>(x, y, w, h);
            widget->callback(on_button);
            break;
        case Kind::radio:
            widget = new Tracked<Fl_Round_Button>(x, y, w, h);
            widget->callback(on_button);
            break;
        case Kind::text: {
            auto* box = new StaticText(x, y, w, h);
            Fl_Align align = c.kind == "CTEXT"   ? FL_ALIGN_CENTER
                             : c.kind == "RTEXT" ? FL_ALIGN_RIGHT
                                                 : FL_ALIGN_LEFT;
            box->align(align | FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_CLIP);
            widget = box;
            break;
        }
        case Kind::group:
            widget = new GroupFrame(x, y, w, h);
            break;
        case Kind::edit:
            widget = make_edit(c, x, y, w, h);
            break;
        case Kind::list: {
            Fl_Browser* b;
            if (c.style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL))
                b = new ListBox<Fl_Multi_Browser>(x, y, w, h);
            else
                b = new ListBox<Fl_Hold_Browser>(x, y, w, h);
            b->format_char(0);  // item texts are shown as they are
            b->color(FL_WHITE);
            b->when(FL_WHEN_CHANGED);
            b->has_scrollbar((c.style & WS_HSCROLL) ? Fl_Browser_::BOTH : Fl_Browser_::VERTICAL);
            b->callback(on_list);
            widget = b;
            break;
        }
        case Kind::combo: {
            // Windows gives a combo box its whole drop-down height; the closed box is one line.
            int line = font.size + 10;
            // The low two bits together name one of the combo styles, so they are compared as a
            // value and not tested as separate flags.
            if ((c.style & 0x3) == CBS_DROPDOWNLIST) {
                auto* ch = new Tracked<Fl_Choice>(x, y, w, line < h ? line : h);
                ch->down_box(FL_BORDER_BOX);
                widget = ch;
            } else {
                auto* ic = new ComboBox(x, y, w, line < h ? line : h);
                ic->when(FL_WHEN_CHANGED);
                widget = ic;
            }
            widget->callback(on_choice);
            break;
        }
        case Kind::icon:
            widget = new IconBox(x, y, 32, 32, text);
            break;
        case Kind::other:
            widget = new StaticText(x, y, w, h);
            break;
    }
    // The callbacks receive only the widget and find their control through this value.
    widget->user_data(reinterpret_cast<void*>(static_cast<std::uintptr_t>(c.hwnd)));
    set_font(widget, font);
    e.widget = widget;
    g_entries[c.hwnd] = e;
    // Comes after the entry is stored, because sync_widget() finds the widget through g_entries
    // and would otherwise do nothing.
    sync_widget(c.hwnd);
    return widget;
}

void sync_control(HWND owner, int id) {
    // Several controls may share an id (the -1 of static texts): each follows its model.
    std::vector<HWND> matching;
    if (std::vector<Control>* list = ui_state::controls(owner))
        for (const Control& c : *list)
            if (c.id == id) matching.push_back(c.hwnd);
    // The handles were gathered first, so no pointer into the owner's control list is held while
    // the widgets change.
    for (HWND h : matching)
        sync_widget(h);
}

// Brings one widget in line with its model: text, state, selection, enabling and faces. Does
// nothing for a handle without a control or widget, so it may be called at any time in a control's
// life.
void sync_widget(HWND control) {
    Control* c = ui_state::control_of(control);
    if (!c) return;
    auto it = g_entries.find(c->hwnd);
    if (it == g_entries.end()) return;
    Entry& e = it->second;
    Fl_Widget* w = e.widget;
    std::string text = get_window_text(c->hwnd);
    g_syncing = true;
    switch (e.kind) {
        case Kind::push:
        case Kind::check:
        case Kind::radio:
            w->copy_label(label_text(text, true).c_str());
            if (e.kind != Kind::push) static_cast<Fl_Button*>(w)->value(c->checked ? 1 : 0);
            break;
        case Kind::text:
        case Kind::other:
            w->copy_label(label_text(text, true).c_str());
            break;
        case Kind::group:
            w->copy_label(label_text(text, false).c_str());
            break;
        case Kind::edit: {
            auto* in = static_cast<Fl_Input*>(w);
            // Setting the value moves FLTK's cursor, so a text that is already right is left
            // alone; on_edit() has usually stored just what the widget shows.
            if (text != (in->value() ? in->value() : "")) in->value(text.c_str());
            if (auto* wrapped = dynamic_cast<WrapInput*>(w)) wrapped->wrap_width(c->wrap_width);
            if (c->text_limit > 0 && in->maximum_size() != c->text_limit)
                in->maximum_size(c->text_limit);
            // The selection is applied only if the model's differs from the one applied last.
            // Otherwise a sync for another reason, such as enabling the control, would undo a
            // cursor move the user has made since.
            if (c->sel_start != e.applied_start || c->sel_end != e.applied_end) {
                // The cursor goes to the end and the mark to the start: a model selection of 3 to
                // 7 leaves the cursor at 7.
                in->position(c->sel_end, c->sel_start);
                e.applied_start = c->sel_start;
                e.applied_end = c->sel_end;
            }
            break;
        }
        case Kind::list:
            fill_browser(static_cast<Fl_Browser*>(w), *c);
            break;
        case Kind::combo:
            if (auto* ch = dynamic_cast<Fl_Choice*>(w)) {
                if (ch->size() - 1 != static_cast<int>(c->items.size())) fill_menu(ch, *c);
                ch->value(c->selection);
            } else if (auto* ic = dynamic_cast<Fl_Input_Choice*>(w)) {
                fill_menu(ic->menubutton(), *c);
                if (text != (ic->value() ? ic->value() : "")) ic->value(text.c_str());
            }
            break;
        case Kind::icon:
            break;
    }
    if (c->enabled && !w->active()) w->activate();
    if (!c->enabled && w->active()) w->deactivate();
    // Runs after the texts are in place, since the choice of face depends on the characters they
    // hold.
    fit_faces(w);
    g_syncing = false;
    w->redraw();
}

Fl_Widget* widget_of(HWND control) {
    auto it = g_entries.find(control);
    return it == g_entries.end() ? nullptr : it->second.widget;
}

// Confirms that the widget is the one recorded for the handle it carries. FLTK keeps pointers of
// its own in the user data of a combo box's inner parts, and those must not pass for handles.
HWND control_of_widget(const Fl_Widget* widget) {
    HWND h = widget ? hwnd_of(widget) : 0;
    return widget_of(h) == widget ? h : 0;
}

// Climbs from a widget to the first parent that is a control: from the input field inside a
// ComboBox it arrives at the box. Gives 0 when the top is reached without one.
HWND control_holding(const Fl_Widget* widget) {
    for (const Fl_Widget* w = widget; w; w = w->parent())
        if (HWND h = control_of_widget(w)) return h;
    return 0;
}

// Drops the records of a control's widget. With detach the widget is also taken out of its parent
// and deleted; without it the widget itself is left untouched.
void forget_control(HWND control, bool detach) {
    auto it = g_entries.find(control);
    if (it == g_entries.end()) return;
    Fl_Widget* w = it->second.widget;
    g_entries.erase(it);
    g_base_faces.erase(w);
    if (!detach) return;
    if (w->parent()) w->parent()->remove(w);
    // FLTK puts the deletion off until its loop comes round, so a widget whose own handler or
    // callback led here can still return from it.
    Fl::delete_widget(w);
}

void click_control(HWND owner, int id) {
    Control* c = ui_state::find_control(owner, id);
    if (!c) return;
    HWND self = c->hwnd;
    // FLTK may already have flipped the widget; show the model again and let the click
    // change the model (automatic kinds), which the widget then follows.
    sync_widget(self);
    // For an automatic check box that FLTK has just flipped on, the first sync shows it off again,
    // this press turns the model on, and the sync below shows it on. The press may also destroy
    // the control, hence the check before that sync.
    headless::press_button(owner, id);
    if (ui_state::control_of(self)) sync_widget(self);
}

// Gives -1 for a handle whose widget is missing or is not a multi-line edit; "wlines" in the
// control channel turns that into an error.
int shown_line_end(HWND edit, int position) {
    auto* in = dynamic_cast<WrapInput*>(widget_of(edit));
    return in ? in->shown_line_end(position) : -1;
}

// Carries out a clipboard or undo message on an edit's widget. False means that it was not handled
// here: the control has no widget, is not an edit, or the message is a different one.
bool edit_command_on_widget(HWND edit, UINT msg) {
    auto it = g_entries.find(edit);
    if (it == g_entries.end() || it->second.kind != Kind::edit) return false;
    auto* in = static_cast<Fl_Input*>(it->second.widget);
    switch (msg) {
        case WM_COPY:
            in->copy(1);
            return true;
        case WM_CUT:
            // The 1 names the clipboard rather than the mouse selection. Copying comes first
            // because cut() only removes the text.
            in->copy(1);
            in->cut();
            break;
        case WM_CLEAR:
            in->cut();
            break;
        case WM_PASTE:
            // Only asks for the text. It arrives as an event through Tracked::handle(), so the
            // limit check there holds for this paste too.
            Fl::paste(*in, 1);
            return true;  // the text arrives as FL_PASTE, whose change runs on_edit
        case WM_UNDO:
            in->undo();
            break;
        default:
            return false;
    }
    on_edit(in, nullptr);
    return true;
}

void set_widget_font(HWND edit, const FontChoice& font) {
    if (Fl_Widget* w = widget_of(edit)) {
        set_font(w, font);
        // set_font() has put the plain face back, so a fallback for unusual characters has to be
        // chosen again.
        fit_faces(w);
        w->redraw();
    }
}

}  // namespace plat::gui
