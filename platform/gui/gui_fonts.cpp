// Font mapping and dialog base units of the GUI back end (see gui_fonts.h).
#include "platform/gui/gui_fonts.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <cctype>

namespace plat::gui {
namespace {

bool same_no_case(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

}  // namespace

void install_fonts() {
    static bool done = false;
    if (done) return;
    done = true;
    // Xft names: the first character is the style (' ' plain, 'B' bold, 'I' italic).
    Fl::set_font(FL_HELVETICA, " DejaVu Sans");
    Fl::set_font(FL_HELVETICA_BOLD, "BDejaVu Sans");
    Fl::set_font(FL_HELVETICA_ITALIC, "IDejaVu Sans");
    Fl::set_font(FL_HELVETICA_BOLD_ITALIC, "PDejaVu Sans");
    Fl::set_font(FL_COURIER, " DejaVu Sans Mono");
    Fl::set_font(FL_COURIER_BOLD, "BDejaVu Sans Mono");
    Fl::set_font(FL_TIMES, " DejaVu Serif");
    Fl::set_font(FL_TIMES_BOLD, "BDejaVu Serif");
}

FontChoice dialog_font(const std::string& face, int points) {
    if (points <= 0) points = 8;
    // The classic system font is a bold face about 16 pixels high; 8-point sans faces
    // come out about 13 pixels high on a 96 dpi screen.
    if (same_no_case(face, "System")) return FontChoice{FL_HELVETICA_BOLD, 12 + (points - 8)};
    if (same_no_case(face, "Courier") || same_no_case(face, "Courier New") ||
        same_no_case(face, "Fixedsys"))
        return FontChoice{FL_COURIER, points * 4 / 3};
    return FontChoice{FL_HELVETICA, points * 4 / 3 + 1};
}

FontChoice system_font() {
    return dialog_font("System", 8);
}

FontChoice fixed_font(int pixel_height) {
    return FontChoice{FL_COURIER, pixel_height > 0 ? pixel_height : 12};
}

BaseUnits base_units_of(const FontChoice& font) {
    fl_font(font.face, font.size);
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    double width = fl_width(kAlphabet, 52);
    BaseUnits units;
    units.x = static_cast<int>((width / 26.0 + 1.0) / 2.0);  // rounded average width
    units.y = fl_height();
    if (units.x < 1) units.x = 1;
    if (units.y < 1) units.y = 1;
    return units;
}

}  // namespace plat::gui
