// Resources as data: menus, dialog templates, icons and string tables, registered by each
// program at start (resources/ holds the three programs' sets). Positions are in dialog
// units, as the templates define them; the GUI back end converts with dialog_base_units().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct ControlTemplate {
    std::string kind;  // "DEFPUSHBUTTON", "PUSHBUTTON", "EDITTEXT", "LTEXT", "CTEXT", "RTEXT",
                       // "CHECKBOX", "AUTOCHECKBOX", "RADIOBUTTON", "AUTORADIOBUTTON",
                       // "LISTBOX", "COMBOBOX", "GROUPBOX", "ICON"
    int id = -1;
    std::string text;
    int x = 0, y = 0, width = 0, height = 0;
    std::uint32_t style = 0;
};

struct DialogTemplate {
    std::string name;  // "DLG_ABOUT"
    std::string caption;
    std::string font_face = "System";
    int font_size = 8;
    int x = 0, y = 0, width = 0, height = 0;
    std::uint32_t style = 0;
    std::vector<ControlTemplate> controls;
};

struct MenuItem {
    std::string text;  // "&Options...", "" for a separator
    unsigned id = 0;   // command number; 0 for a separator or a popup
    std::vector<MenuItem> popup;
};

struct MenuTemplate {
    std::string name;  // "MAINMENU"
    std::vector<MenuItem> items;
};

struct IconTemplate {
    std::string name;  // "WS_SMD"
    int width = 32, height = 32;
    std::vector<std::string> rows;  // one character per pixel, see palette
    std::string palette;            // "c=RRGGBB c=RRGGBB ..."; '.' is transparent
};

struct ResourceSet {
    std::vector<DialogTemplate> dialogs;
    std::vector<MenuTemplate> menus;
    std::vector<IconTemplate> icons;
    std::vector<std::pair<unsigned, std::string>> strings;
};

// The running program's resources (set once at start).
void set_resources(const ResourceSet* resources);
const DialogTemplate* find_dialog_template(const std::string& name);
const MenuTemplate* find_menu_template(const std::string& name);
const IconTemplate* find_icon(const std::string& name);
std::string load_string(unsigned id);

}  // namespace plat
