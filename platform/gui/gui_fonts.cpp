// Font mapping and dialog base units of the GUI back end (see gui_fonts.h).
#include "platform/gui/gui_fonts.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/fl_utf8.h>
#include <fontconfig/fontconfig.h>

#include <cctype>
#include <deque>
#include <map>
#include <vector>

namespace plat::gui {
namespace {

// Both strings must end together, so "Courier" does not match "Courier New". The casts to unsigned
// char keep tolower() defined for bytes of 0x80 and up.
bool same_no_case(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

// What fontconfig knows of a face: the characters of the font its name gives.
struct FaceCoverage {
    FcCharSet* chars = nullptr;  // owned; nullptr when no font matched
    char style = ' ';            // FLTK's style letter of the face's name
    bool fixed = false;
};

// Filled by coverage() on a face's first lookup and kept, even when no font matched, so fontconfig
// is asked once per face. A face must therefore have its final name before that first lookup.
std::map<Fl_Font, FaceCoverage> g_coverage;
std::map<std::string, Fl_Font> g_fallbacks;  // style letter and family -> registered face
// push_back() on a deque leaves the earlier strings where they are, so the c_str() pointers handed
// to Fl::set_font() stay good; a growing vector could move them.
std::deque<std::string> g_fallback_names;    // FLTK keeps the name's pointer
Fl_Font g_next_free = FL_FREE_FONT;

const FaceCoverage& coverage(Fl_Font face) {
    auto it = g_coverage.find(face);
    if (it != g_coverage.end()) return it->second;
    FaceCoverage c;
    const char* name = Fl::get_font(face);
    if (name && *name) {
        // "BDejaVu Sans Mono" splits into style 'B' and the family after it, and counts as fixed
        // width because of "Mono".
        c.style = name[0];
        c.fixed = std::string_view(name + 1).find("Mono") != std::string_view::npos;
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name + 1));
        if (pattern) {
            // FcFontMatch() expects a pattern that has been through both of these substitutions.
            FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
            FcDefaultSubstitute(pattern);
            FcResult result;
            FcPattern* match = FcFontMatch(nullptr, pattern, &result);
            FcCharSet* chars = nullptr;
            // The set belongs to match, so FcCharSetCopy() takes a reference that outlives
            // FcPatternDestroy() below.
            if (match && FcPatternGetCharSet(match, FC_CHARSET, 0, &chars) == FcResultMatch)
                c.chars = FcCharSetCopy(chars);
            if (match) FcPatternDestroy(match);
            FcPatternDestroy(pattern);
        }
    }
    return g_coverage.emplace(face, c).first->second;
}

// The family of the font that best covers the characters, or "" when none has them all.
std::string family_covering(const std::vector<FcChar32>& missing, const FaceCoverage& base) {
    FcPattern* pattern = FcPatternCreate();
    FcCharSet* wanted = FcCharSetCreate();
    for (FcChar32 c : missing)
        FcCharSetAddChar(wanted, c);
    FcPatternAddString(pattern, FC_FAMILY,
                       reinterpret_cast<const FcChar8*>(base.fixed ? "monospace" : "sans-serif"));
    // The wanted characters steer the match but do not bind it: fontconfig returns its nearest
    // font even when that lacks some, hence the subset test on the result.
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string family;
    FcCharSet* has = nullptr;
    FcChar8* name = nullptr;
    // name points into match, so it is copied into family before match is destroyed.
    if (match && FcPatternGetCharSet(match, FC_CHARSET, 0, &has) == FcResultMatch &&
        FcCharSetIsSubset(wanted, has) &&
        FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch)
        family = reinterpret_cast<const char*>(name);
    if (match) FcPatternDestroy(match);
    FcCharSetDestroy(wanted);
    FcPatternDestroy(pattern);
    return family;
}

}  // namespace

// ASCII text returns at once without asking fontconfig. Otherwise the characters that coverage()
// does not list for face are collected, and family_covering() must find one family with all of
// them; if it finds none, face stays.
Fl_Font face_for_text(Fl_Font face, std::string_view text) {
    bool ascii = true;
    for (char ch : text)
        if (static_cast<unsigned char>(ch) >= 0x80) ascii = false;
    if (ascii) return face;
    const FaceCoverage& base = coverage(face);
    if (!base.chars) return face;
    std::vector<FcChar32> missing;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        int length = 1;
        unsigned c = fl_utf8decode(p, end, &length);
        // Each round must consume at least one byte, or the loop would not end.
        if (length < 1) length = 1;
        p += length;
        // Control characters such as tab and newline need no glyph and must not trigger a
        // fallback.
        if (c >= 0x20 && !FcCharSetHasChar(base.chars, c)) missing.push_back(c);
    }
    if (missing.empty()) return face;
    std::string family = family_covering(missing, base);
    if (family.empty()) return face;
    // The key doubles as FLTK's font name: style 'B' and family "Foo" give "BFoo", so bold and
    // plain text get separate faces.
    std::string key = std::string(1, base.style) + family;
    auto it = g_fallbacks.find(key);
    if (it != g_fallbacks.end()) return it->second;
    g_fallback_names.push_back(key);
    Fl_Font added = g_next_free++;
    Fl::set_font(added, g_fallback_names.back().c_str());
    g_fallbacks.emplace(key, added);
    return added;
}

void install_fonts() {
    static bool done = false;
    if (done) return;
    done = true;
    // Xft names: the first character is the style (' ' plain, 'B' bold, 'I' italic).
    Fl::set_font(FL_HELVETICA, " DejaVu Sans");
    Fl::set_font(FL_HELVETICA_BOLD, "BDejaVu Sans");
    Fl::set_font(FL_HELVETICA_ITALIC, "IDejaVu Sans");
    // FLTK's style letter 'P' stands for bold and italic together.
    Fl::set_font(FL_HELVETICA_BOLD_ITALIC, "PDejaVu Sans");
    Fl::set_font(FL_COURIER, " DejaVu Sans Mono");
    Fl::set_font(FL_COURIER_BOLD, "BDejaVu Sans Mono");
    Fl::set_font(FL_TIMES, " DejaVu Serif");
    Fl::set_font(FL_TIMES_BOLD, "BDejaVu Serif");
}

// Integer arithmetic: "MS Sans Serif" 8 gives 8 * 4 / 3 + 1 = 11 pixels, "Courier" 9 gives 12,
// "System" 10 gives 14.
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
    // fl_width() and fl_height() measure FLTK's current font, which this call changes for later
    // drawing too.
    fl_font(font.face, font.size);
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    double width = fl_width(kAlphabet, 52);
    BaseUnits units;
    // A width of 390 over the 52 letters averages 7.5: (15 + 1) / 2 = 8.
    units.x = static_cast<int>((width / 26.0 + 1.0) / 2.0);  // rounded average width
    units.y = fl_height();
    // Dialog units are multiplied by these values, so a zero would collapse controls to nothing.
    if (units.x < 1) units.x = 1;
    if (units.y < 1) units.y = 1;
    return units;
}

}  // namespace plat::gui
