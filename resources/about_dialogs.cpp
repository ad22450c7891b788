// The two layouts of DLG_ABOUT. The static lines are this product's own; the ids 5601 to
// 5606 are filled by the About box procedure when the box opens, 5604 sits under the
// others and the OK button (id 1) at the lower right. Each call builds a fresh template.
#include "platform/styles.h"
#include "resources/shared_resources.h"

namespace korvo {
namespace {

constexpr std::uint32_t kBoxStyle = plat::DS_MODALFRAME | plat::WS_CAPTION | plat::WS_SYSMENU;

// Only the height differs between the two layouts. The width of 161 is fixed because text_line and
// ok_button count on it: a line runs from 6 to 6 + 149 = 155 and the button from 115 to 155, so 6
// units stay free at either side. The caller adds the controls.
plat::DialogTemplate about_frame(int height) {
    plat::DialogTemplate t;
    t.name = "DLG_ABOUT";
    t.caption = "About KORVO";
    t.font_face = "System";
    t.font_size = 8;
    t.x = 20;
    t.y = 20;
    t.width = 161;
    t.height = height;
    t.style = kBoxStyle;
    return t;
}

// The id -1 is for lines that nobody has to find again; a line whose text is replaced later needs
// an id of its own.
plat::ControlTemplate text_line(const char* kind, int id, const char* text, int y) {
    return plat::ControlTemplate{kind, id, text, 6, y, 149, 8, 0};
}

// Callers pick y so that 5 units remain below the 14 high button: 119 + 14 = 133 of 138 in the
// large box, 91 + 14 = 105 of 110 in the small one.
plat::ControlTemplate ok_button(int y) {
    return plat::ControlTemplate{"DEFPUSHBUTTON", 1, "OK", 115, y, 40, 14, plat::WS_TABSTOP};
}

}  // namespace

plat::DialogTemplate about_dialog_large() {
    plat::DialogTemplate t = about_frame(138);
    const char* lines[] = {
        "KORVO Mail System",    "SMTP mail for the PC",     "",
        "Korvo Software Works", "12 Harbour Lane, Suite 3", "Telephone (555) 010-2040",
        "support@korvo.example"};
    // Seven lines at a pitch of 8 start at 4, 12 and so on to 52, and the last ends at 60. An
    // eighth would run into the line placed at 62.
    int y = 4;
    for (const char* line : lines) {
        t.controls.push_back(text_line("CTEXT", -1, line, y));
        y += 8;
    }
    // From here the pitch is 9, from 62 to 107. The texts are placeholders until the box procedure
    // sets its own.
    t.controls.push_back(text_line("LTEXT", 5601, "WinSock description", 62));
    t.controls.push_back(text_line("LTEXT", 5602, "Host name", 71));
    t.controls.push_back(text_line("LTEXT", 5603, "Host address", 80));
    t.controls.push_back(text_line("LTEXT", 5605, "Global memory", 89));
    t.controls.push_back(text_line("LTEXT", 5606, "Local memory", 98));
    t.controls.push_back(text_line("LTEXT", 5604, "Version", 107));
    t.controls.push_back(ok_button(119));
    return t;
}

plat::DialogTemplate about_dialog_small() {
    plat::DialogTemplate t = about_frame(110);
    t.controls.push_back(text_line("CTEXT", -1, "KORVO SMTP Client", 4));
    t.controls.push_back(text_line("CTEXT", -1, "Delivery agent of the KORVO Mail System", 12));
    t.controls.push_back(text_line("CTEXT", -1, "Korvo Software Works", 20));
    // The same ids as in the large box, so one procedure can address either layout.
    t.controls.push_back(text_line("LTEXT", 5601, "12 Harbour Lane, Suite 3", 32));
    t.controls.push_back(text_line("LTEXT", 5602, "Telephone (555) 010-2040", 41));
    t.controls.push_back(text_line("LTEXT", 5603, "support@korvo.example", 50));
    t.controls.push_back(text_line("LTEXT", 5605, "", 59));
    t.controls.push_back(text_line("LTEXT", 5606, "", 68));
    t.controls.push_back(text_line("LTEXT", 5604, "", 77));
    t.controls.push_back(ok_button(91));
    return t;
}

}  // namespace korvo
