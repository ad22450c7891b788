// Message boxes of the GUI back end (see gui_message_box.h).
#include "platform/gui/gui_message_box.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <memory>

#include "platform/event.h"
#include "platform/gui/gui_controls.h"
#include "platform/gui/gui_desktop.h"
#include "platform/gui/gui_dialog.h"
#include "platform/gui/gui_fonts.h"
#include "platform/gui/gui_window.h"

namespace plat::gui {
namespace {

// Builds a modal window sized from the measured text and the row of buttons, then runs the nested
// loop until there is an answer. The buttons, the close box and answer_open_message_box end the
// box in the same way, by writing a non-zero value into the BoxState on the stack of
// run_message_box. g_open points at that answer for each nested box, so its entry has to be popped
// before the function returns.
constexpr Fl_Color kBackground = 0xC0C0C000;
constexpr int kButtonWidth = 80, kButtonHeight = 26, kMargin = 14, kIconSize = 32;

struct Open {
    std::string text;
    int* answer = nullptr;
};

// What a box's window carries: the answer so far and the one Escape gives.
struct BoxState {
    int answer = 0;
    int escape = -1;
};
std::vector<Open> g_open;  // nested boxes, innermost last

const char* button_text(int id) {
    switch (id) {
        case IDOK:
            return "OK";
        case IDCANCEL:
            return "Cancel";
        case IDABORT:
            return "&Abort";
        case IDRETRY:
            return "&Retry";
        case IDIGNORE:
            return "&Ignore";
        case IDYES:
            return "&Yes";
        case IDNO:
            return "&No";
        default:
            return "?";
    }
}

// The icon of the style, drawn in the classic manner: a sign in a coloured shape.
// A button of a box answers to its underlined letter (with or without Alt) also when it is
// the default button, whose shortcut is Enter.
class BoxButton : public Fl_Button {
  public:
    using Fl_Button::Fl_Button;
    int handle(int event) override {
        if (event == FL_SHORTCUT && label() && Fl_Widget::test_shortcut(label(), false)) {
            do_callback();
            return 1;
        }
        return Fl_Button::handle(event);
    }
};

// The icon of the style, drawn in the classic manner: a sign in a coloured shape.
class SignBox : public Fl_Box {
  public:
    SignBox(int x, int y, UINT icon) : Fl_Box(x, y, kIconSize, kIconSize), icon_(icon) {}
    void draw() override {
        Fl_Color fill = FL_BLUE;
        const char* sign = "i";
        if (icon_ == MB_ICONSTOP) fill = FL_RED, sign = "X";
        if (icon_ == MB_ICONQUESTION) fill = FL_DARK_GREEN, sign = "?";
        if (icon_ == MB_ICONEXCLAMATION) fill = FL_YELLOW, sign = "!";
        fl_color(fill);
        fl_pie(x(), y(), w(), h(), 0, 360);
        fl_color(FL_BLACK);
        fl_arc(x(), y(), w(), h(), 0, 360);
        fl_color(icon_ == MB_ICONEXCLAMATION ? FL_BLACK : FL_WHITE);
        fl_font(FL_HELVETICA_BOLD, 20);
        fl_draw(sign, x(), y(), w(), h(), FL_ALIGN_CENTER);
    }

  private:
    UINT icon_;
};

}  // namespace

std::vector<int> message_box_buttons(UINT style) {
    // The low four bits choose the set of buttons; a value not listed here gives a lone OK.
    switch (style & 0x0F) {
        case MB_OKCANCEL:
            return {IDOK, IDCANCEL};
        case 2:
            return {IDABORT, IDRETRY, IDIGNORE};
        case MB_YESNOCANCEL:
            return {IDYES, IDNO, IDCANCEL};
        case MB_YESNO:
            return {IDYES, IDNO};
        case 5:
            return {IDRETRY, IDCANCEL};
        default:
            return {IDOK};
    }
}

int message_box_default(UINT style) {
    std::vector<int> buttons = message_box_buttons(style);
    // The next four bits are a zero-based index: 0x100 gives 1, so a Yes/No box defaults to No. An
    // index past the last button falls back to the first.
    std::size_t which = (style >> 8) & 0x0F;  // MB_DEFBUTTON2 0x100, MB_DEFBUTTON3 0x200
    return which < buttons.size() ? buttons[which] : buttons[0];
}

int run_message_box(HWND owner, const std::string& text, const std::string& caption, UINT style) {
    std::vector<int> buttons = message_box_buttons(style);
    int escape_answer = buttons.size() == 1 ? buttons[0] : -1;
    for (int b : buttons)
        if (b == IDCANCEL) escape_answer = IDCANCEL;
    // A Yes/No question whose default is No (a question about losing something) takes
    // Escape as No.
    if ((style & 0x0F) == MB_YESNO && message_box_default(style) == IDNO) escape_answer = IDNO;
    UINT icon = style & 0xF0;
    FontChoice font = system_font();
    fl_font(font.face, font.size);
    int tw = 0, th = 0;
    std::string shown = label_text(text, false);
    int wrap = 420;
    fl_measure(shown.c_str(), tw = wrap, th, 0);
    tw += 8;  // FLTK insets a left-aligned label by 3 pixels on each side
    int left = kMargin + (icon ? kIconSize + kMargin : 0);
    int buttons_width = static_cast<int>(buttons.size()) * (kButtonWidth + 8) - 8;
    int width = std::max(left + tw + kMargin, buttons_width + 2 * kMargin);
    width = std::max(width, 200);
    int text_height = std::max(th, icon ? kIconSize : 0);
    int height = kMargin + text_height + kMargin + kButtonHeight + kMargin;

    BoxState state;
    state.escape = escape_answer;
    auto win = std::make_unique<Fl_Double_Window>(width, height);
    win->copy_label(caption.empty() ? "Error" : caption.c_str());
    win->color(kBackground);
    win->begin();
    if (icon) new SignBox(kMargin, kMargin, icon);
    auto* label = new Fl_Box(left, kMargin, width - left - kMargin, text_height);
    label->copy_label(shown.c_str());
    label->labelfont(font.face);
    label->labelsize(font.size);
    label->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP | FL_ALIGN_TOP);
    int bx = (width - buttons_width) / 2;
    int default_answer = message_box_default(style);
    Fl_Button* default_button = nullptr;
    for (int id : buttons) {
        auto* b = new BoxButton(bx, height - kMargin - kButtonHeight, kButtonWidth, kButtonHeight);
        b->copy_label(button_text(id));
        b->labelfont(font.face);
        b->labelsize(font.size);
        b->callback(
            [](Fl_Widget* w, void* data) {
                static_cast<BoxState*>(w->window()->user_data())->answer =
                    static_cast<int>(reinterpret_cast<std::intptr_t>(data));
            },
            reinterpret_cast<void*>(static_cast<std::intptr_t>(id)));
        if (id == default_answer) default_button = b;
        bx += kButtonWidth + 8;
    }
    win->end();
    win->user_data(&state);
    // The close box and Escape answer as Cancel would (or the only button).
    win->callback([](Fl_Widget* w, void*) {
        auto* box = static_cast<BoxState*>(w->user_data());
        if (box->escape > 0) box->answer = box->escape;
    });
    win->set_modal();
    // Centred over the owner; a dialog that is not on screen yet (a box of its
    // WM_INITDIALOG) already has the place it will show at.
    Fl_Window* over = top_window(owner);
    if (over && !over->shown()) over = nullptr;
    if (!over) over = dialog_window(owner);
    if (over)
        win->position(over->x() + (over->w() - width) / 2, over->y() + (over->h() - height) / 2);
    else {
        int sx, sy, sw, sh;
        Fl::screen_work_area(sx, sy, sw, sh);
        win->position(sx + (sw - width) / 2, sy + (sh - height) / 3);
    }
    win->show();
    mark_as_dialog(win.get(), over);
    if (default_button) default_button->take_focus();
    // Enter presses the default button wherever the focus is.
    if (default_button) default_button->shortcut(FL_Enter);

    g_open.push_back(Open{text, &state.answer});
    run_until([&] { return state.answer != 0; });
    g_open.pop_back();
    win->hide();
    return state.answer;
}

std::string open_message_box_text() {
    return g_open.empty() ? std::string() : g_open.back().text;
}

bool answer_open_message_box(int answer) {
    if (g_open.empty()) return false;
    *g_open.back().answer = answer;
    wake();
    return true;
}

}  // namespace plat::gui
