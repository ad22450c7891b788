// Icons of the resources as FLTK images: each IconTemplate ("WS_SMD") is turned once into an
// RGBA image (palette characters, '.' transparent) and kept for the program's life.
// Unknown names and malformed rows give nullptr or transparent pixels; nothing fails.
#pragma once

#include <string>

class Fl_RGB_Image;

namespace plat::gui {

// The icon of the running program's resources, or nullptr when it has none of that name.
const Fl_RGB_Image* icon_image(const std::string& name);
// Parses "k=000000 w=FFFFFF" into a colour for a character; false when c is not listed.
bool palette_colour(const std::string& palette, char c, unsigned char rgb[3]);

}  // namespace plat::gui
