// Internal joints of the window layer's shared state (ui.cpp, ui_controls.cpp,
// ui_dialog.cpp, headless.cpp). Not for use outside platform/. Loop thread only.
#pragma once

#include <string>

#include "platform/backend.h"

namespace plat::ui_detail {

// Control kinds as the model treats them.
bool is_list_kind(const std::string& kind);   // list and combo boxes
bool is_combo_kind(const std::string& kind);  // combo boxes (their text follows the selection)
bool is_edit_kind(const std::string& kind);
// Set while add_control creates a control's window (the back end hears control_created).
extern bool creating_control;
// Adds a control (a child window of owner) to owner's model; returns its handle or 0.
HWND add_control(HWND owner, Control control, const std::string& text);
// The window procedure of every control: edit commands on the model, the rest ignored.
LRESULT control_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
// Tells the back end that a control changed (model -> widget).
void control_changed(const Control& control);

// Dialogs (ui_dialog.cpp).
bool dialog_ended(HWND dlg);
void drop_dialog(HWND dlg);

}  // namespace plat::ui_detail
