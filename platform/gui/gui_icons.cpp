// Icon images of the GUI back end (see gui_icons.h).
#include "platform/gui/gui_icons.h"

#include <FL/Fl_RGB_Image.H>

#include <cctype>
#include <map>
#include <memory>
#include <vector>

#include "platform/resources.h"

namespace plat::gui {
namespace {

// Turns an icon template drawn in text characters into an RGBA image the first time it is asked
// for, and hands out the cached one afterwards. icon_image looks each character up with
// palette_colour and fills a pixel buffer, which is stored next to the image because an
// Fl_RGB_Image points at its pixels and does not copy them.
struct Stored {
    std::vector<unsigned char> pixels;
    std::unique_ptr<Fl_RGB_Image> image;
};

std::map<std::string, Stored>& cache() {
    static std::map<std::string, Stored> icons;
    return icons;
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool palette_colour(const std::string& palette, char c, unsigned char rgb[3]) {
    // An entry is eight characters long, so i + 8 keeps the digits read below inside the string.
    // "k=FF8000" gives 255, 128 and 0.
    for (std::size_t i = 0; i + 8 <= palette.size(); ++i) {
        if (palette[i] != c || palette[i + 1] != '=') continue;
        if (i > 0 && palette[i - 1] != ' ') continue;
        for (int k = 0; k < 3; ++k) {
            int hi = hex(palette[i + 2 + 2 * k]), lo = hex(palette[i + 3 + 2 * k]);
            if (hi < 0 || lo < 0) return false;
            rgb[k] = static_cast<unsigned char>(hi * 16 + lo);
        }
        return true;
    }
    return false;
}

const Fl_RGB_Image* icon_image(const std::string& name) {
    const IconTemplate* t = find_icon(name);
    if (!t || t->width <= 0 || t->height <= 0) return nullptr;
    std::string key = t->name;
    auto it = cache().find(key);
    if (it != cache().end()) return it->second.image.get();
    Stored s;
    // Zero alpha everywhere means that short rows, missing rows and unlisted characters stay
    // transparent.
    s.pixels.assign(static_cast<std::size_t>(t->width) * t->height * 4, 0);
    for (int y = 0; y < t->height && y < static_cast<int>(t->rows.size()); ++y) {
        const std::string& row = t->rows[y];
        for (int x = 0; x < t->width && x < static_cast<int>(row.size()); ++x) {
            unsigned char rgb[3];
            if (row[x] == '.' || !palette_colour(t->palette, row[x], rgb)) continue;
            unsigned char* p = &s.pixels[(static_cast<std::size_t>(y) * t->width + x) * 4];
            p[0] = rgb[0];
            p[1] = rgb[1];
            p[2] = rgb[2];
            p[3] = 255;
        }
    }
    s.image = std::make_unique<Fl_RGB_Image>(s.pixels.data(), t->width, t->height, 4);
    const Fl_RGB_Image* image = s.image.get();
    // Moving the vector keeps its heap block, so the image's pixel pointer and the pointer
    // returned here stay valid.
    cache()[key] = std::move(s);
    return image;
}

}  // namespace plat::gui
