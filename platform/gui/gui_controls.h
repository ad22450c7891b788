// The widgets of controls: one FLTK widget per control of a dialog or of a window's
// children, made from the control model and kept in step with it. Model -> widget through
// sync_control(); widget -> model when the user acts (ui_state::store_*), followed by the
// program's WM_COMMAND with the control's notification, as Windows controls send it.
// Widgets may die with their window at any time; lookups of dead handles give nullptr.
// Loop thread only; a callback may re-enter the event layer.
#pragma once

#include <string>

#include "platform/backend.h"
#include "platform/gui/gui_fonts.h"

class Fl_Widget;

namespace plat::gui {

// Creates the widget of control `control` (of owner) in FLTK's current group, at pixels.
Fl_Widget* make_control(HWND owner, const Control& control, int x, int y, int w, int h,
                        const FontChoice& font);
// Model -> widget: text, check state, items, selection, enabled state.
void sync_control(HWND owner, int id);
void sync_widget(HWND control);
Fl_Widget* widget_of(HWND control);
HWND control_of_widget(const Fl_Widget* widget);
// The control whose widget is this one or holds it (the edit field inside a combo box).
HWND control_holding(const Fl_Widget* widget);
// Forgets a control's widget (the control window is being destroyed); with detach the
// widget is also taken out of its window and deleted.
void forget_control(HWND control, bool detach);

// A user click on a button-like control: automatic check boxes and radio buttons change,
// then WM_COMMAND goes to the owner (nothing for a disabled control).
void click_control(HWND owner, int id);
// The edit commands on an edit widget (cut, copy, paste, clear, undo); false when hwnd is
// no edit widget.
bool edit_command_on_widget(HWND edit, UINT msg);
// Where the line on screen that holds `position` ends in a multi-line edit, after its
// wrap width (edit_set_wrap_width); -1 when edit is no multi-line edit widget.
int shown_line_end(HWND edit, int position);
// The widget's font for an edit (set_edit_font).
void set_widget_font(HWND edit, const FontChoice& font);

// Label text for FLTK: '@' is literal, '&' marks the underlined letter where the control
// kind shows one, otherwise "&&" is one '&' and a single '&' disappears.
std::string label_text(const std::string& text, bool keeps_mnemonic);
// A menu path component: '/', '\' and a leading '_' are escaped for Fl_Menu_::add.
std::string menu_label(const std::string& text);

}  // namespace plat::gui
