// The GUI back end's text conversions, which need no display: dropped file lists, chooser
// filters, labels and menu paths, the buttons of message boxes, icon palettes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/gui_controls.h"
#include "platform/gui/gui_desktop.h"
#include "platform/gui/gui_icons.h"
#include "platform/gui/gui_message_box.h"
#include "platform/gui/gui_services.h"
#include "platform/types.h"

namespace {

using Paths = std::vector<std::string>;

TEST(GuiDrop, FileUrisAndPlainPathsBecomePaths) {
    struct Case {
        std::string text;
        Paths paths;
    } cases[] = {
        {"file:///home/a/notes.txt\r\n", {"/home/a/notes.txt"}},
        {"file:///tmp/with%20blank.txt\nfile://host/srv/x%2Fy",
         {"/tmp/with blank.txt", "/srv/x/y"}},
        {"/plain/path\n\n/second", {"/plain/path", "/second"}},
        {"file:///bad%zzescape", {"/bad%zzescape"}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plat::gui::parse_dropped_paths(c.text), c.paths) << c.text;
}

// "*.*" becomes "*" because an FLTK pattern takes the dot literally and would miss names without
// one. Several patterns become one in braces, and a tab separates the entries. An empty filter or
// one with no pattern falls back to all files.
TEST(GuiChooser, WindowsFiltersBecomeFltkPatterns) {
    struct Case {
        const char* windows;
        const char* fltk;
    } cases[] = {
        {"All Files (*.*)|*.*", "All Files (*)"},
        {"Text (*.txt)|*.txt|All Files (*.*)|*.*", "Text (*.txt)\tAll Files (*)"},
        {"Lists|*.lst;*.txt", "Lists ({*.lst,*.txt})"},
        {"", "All Files (*)"},
        {"Broken|", "All Files (*)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plat::gui::chooser_filter(c.windows), c.fltk) << c.windows;
}

TEST(GuiLabels, MnemonicsAndAtSignsAreShownAsWritten) {
    // The flag tells whether the widget handles "&" itself: with true the marks stay, with false a
    // single one is dropped and a pair becomes one. "@" is doubled either way, as FLTK reads it as
    // the start of a symbol.
    EXPECT_EQ(plat::gui::label_text("Send &One", true), "Send &One");
    EXPECT_EQ(plat::gui::label_text("Send &One", false), "Send One");
    EXPECT_EQ(plat::gui::label_text("Tom && Jerry", false), "Tom & Jerry");
    EXPECT_EQ(plat::gui::label_text("Tom && Jerry", true), "Tom && Jerry");
    EXPECT_EQ(plat::gui::label_text("support@korvo.example", true), "support@@korvo.example");
    // Menu paths: the separator and a leading underscore are escaped, accelerators cut.
    EXPECT_EQ(plat::gui::menu_label("&Copy\tCtrl+C"), "&Copy");
    // Unescaped, FLTK would take the slash as the start of a submenu, and a leading underscore as
    // a request for a divider line.
    EXPECT_EQ(plat::gui::menu_label("Send/Receive"), "Send\\/Receive");
    EXPECT_EQ(plat::gui::menu_label("_hidden"), "\\_hidden");
}

TEST(GuiMessageBox, ButtonSetsAndDefaults) {
    using plat::IDCANCEL, plat::IDNO, plat::IDOK, plat::IDYES;
    // 0x100 asks for the second button as the default and 0x200 for the third.
    struct Case {
        plat::UINT style;
        std::vector<int> buttons;
        int default_button;
    } cases[] = {
        {plat::MB_OK | plat::MB_ICONEXCLAMATION, {IDOK}, IDOK},
        {plat::MB_OKCANCEL, {IDOK, IDCANCEL}, IDOK},
        {plat::MB_YESNOCANCEL | 0x100, {IDYES, IDNO, IDCANCEL}, IDNO},
        {plat::MB_YESNO | 0x200, {IDYES, IDNO}, IDYES},  // no third button: the first
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plat::gui::message_box_buttons(c.style), c.buttons) << c.style;
        EXPECT_EQ(plat::gui::message_box_default(c.style), c.default_button) << c.style;
    }
}

TEST(GuiIcons, PaletteEntriesAreFoundByTheirCharacter) {
    const std::string palette = "k=000000 w=FFFFFF G=00A000 g=c0c0c0";
    // The starting values match none of the expected colours, so a call that returned true without
    // writing would be noticed.
    unsigned char rgb[3] = {1, 2, 3};
    ASSERT_TRUE(plat::gui::palette_colour(palette, 'G', rgb));
    EXPECT_EQ(std::vector<int>(rgb, rgb + 3), (std::vector<int>{0, 0xA0, 0}));
    // "G" and "g" are separate entries, so the lookup must respect case, while the hex digits may
    // be in either case.
    ASSERT_TRUE(plat::gui::palette_colour(palette, 'g', rgb));
    EXPECT_EQ(std::vector<int>(rgb, rgb + 3), (std::vector<int>{0xC0, 0xC0, 0xC0}));
    EXPECT_FALSE(plat::gui::palette_colour(palette, 'r', rgb));
    EXPECT_FALSE(plat::gui::palette_colour("x=12", 'x', rgb));  // cut short
}

}  // namespace
