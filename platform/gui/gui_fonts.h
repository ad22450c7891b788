// Fonts of the GUI back end. Every face is named explicitly (DejaVu), so what a window shows
// does not depend on which fonts a machine happens to have. A template's font name and
// point size map to one FLTK font and pixel size; dialog base units come from that font
// (average width of A-Z and a-z, and the line height). Needs the display to be open.
#pragma once

#include <string>
#include <string_view>

#include <FL/Enumerations.H>

#include "platform/ui.h"

namespace plat::gui {

struct FontChoice {
    Fl_Font face = FL_HELVETICA;
    int size = 12;
};

// Registers the DejaVu faces under FLTK's standard font numbers; once, after the display
// is open.
void install_fonts();
// The font of a dialog template ("System" 8, "MS Sans Serif" 8...).
FontChoice dialog_font(const std::string& face, int points);
// The system font: main windows' sizes, the console, message boxes.
FontChoice system_font();
FontChoice fixed_font(int pixel_height);
BaseUnits base_units_of(const FontChoice& font);
// The face that draws every character of text: face itself when it has them all, otherwise
// a face of the same style from the font that fontconfig finds for the characters face
// lacks (a CJK font for Japanese, say), registered with FLTK on first use. Text the
// installed fonts cannot draw at all keeps face.
Fl_Font face_for_text(Fl_Font face, std::string_view text);

}  // namespace plat::gui
