// Modal dialogs of the GUI back end: a window rendered from the dialog's template (dialog
// units turned into pixels with the base units of the template's font), one widget per
// control of the model. Enter presses the default button, Escape sends IDCANCEL, the close
// box sends WM_CLOSE, Tab moves between controls. The dialog is modal over the program's
// windows while the layer's nested loop runs. Loop thread only.
#pragma once

#include <FL/Fl_Double_Window.H>

#include "platform/backend.h"
#include "platform/gui/gui_fonts.h"

namespace plat::gui {

class DialogWindow : public Fl_Double_Window {
  public:
    DialogWindow(HWND dlg, const DialogTemplate& tmpl);
    ~DialogWindow() override;
    HWND hwnd() const { return dlg_; }
    int handle(int event) override;
    // Dialog units of this dialog's font to pixels.
    int px_x(int units) const { return units * units_.x / 4; }
    int px_y(int units) const { return units * units_.y / 8; }
    // Shows the dialog at the place the window model holds (see place()).
    void show_modal();
    // The program moved or resized the dialog (move_window): follow the model.
    void apply_geometry();

  private:
    void place(const DialogTemplate& tmpl);
    static void on_close(Fl_Widget* w, void* data);
    HWND dlg_;
    BaseUnits units_;
    FontChoice font_;
};

DialogWindow* dialog_window(HWND dlg);
// The dialog shown last and still open (the one the user works in), or nullptr.
DialogWindow* active_dialog();

}  // namespace plat::gui
