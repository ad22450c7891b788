// Pieces the client's dialogs share: the body font of the compose window, centring a dialog
// over a window, the signature editor and the file chooser for attachments. The font and
// the chooser's last directory are program-wide; nothing here reports failure except the
// chooser's log line "getofn returned %08x". Single thread.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "client/attachments.h"
#include "client/dialogs.h"
#include "client/state.h"
#include "common/config.h"
#include "common/log.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/ui.h"

namespace korvo::client {
namespace {

constexpr int kFaceCapacity = 31;  // FNAME: at most 30 characters
constexpr int kOwnFont = 4;

// The user's own font (FONT 4), made when a compose window first needs it.
struct OwnFont {
    bool made = false;
    BodyFont font;
};
OwnFont own_font;

std::string chooser_dir;  // where the last attachment was chosen

std::string directory_of(const std::string& path) {
    std::size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

BodyFont make_own_font() {
    const std::string& user = program_settings.user_id;
    BodyFont f;
    // FHEIGHT is a signed 16-bit height: 65525 is -11, a character height of 11 pixels.
    int height = static_cast<std::int16_t>(ini_int(user, "FHEIGHT", 65525));
    f.height = height < 0 ? -height : height;
    int width = ini_int(user, "FWIDTH", 0);
    f.weight = ini_int(user, "FWEIGHT", 400);
    int pitch = ini_int(user, "FPITCH", 49);
    f.fixed = (pitch & 0x03) != 2;  // VARIABLE_PITCH is 2; default and fixed pitch stay fixed
    f.face = ini_string(user, "FNAME", "Courier New", kFaceCapacity);
    int base = f.height > 0 ? f.height : 11;
    f.average_width = width > 0 ? width : (f.fixed ? base * 3 / 5 : base / 2);
    return f;
}

}  // namespace

// FONT 0 the system font (bold sans), 1 the system fixed font (DejaVu Sans Mono),
// 2 the ANSI variable font (DejaVu Sans), 4 the user's own FNAME face (Courier names map to
// DejaVu Sans Mono, others to DejaVu Sans), any other value the ANSI fixed font (DejaVu Sans
// Mono). The average width is the one measured for the font on screen; where nothing is
// on screen (headless), the dialog base unit for the stock fonts.
BodyFont body_font(plat::HWND body) {
    int choice = ini_int(program_settings.user_id, "FONT", 1);
    BodyFont f;
    f.average_width = plat::dialog_base_units().x;
    switch (choice) {
        case 0:
            f = BodyFont{"System", 0, 700, false, f.average_width};
            break;
        case 2:
            f = BodyFont{"MS Sans Serif", 0, 400, false, f.average_width};
            break;
        case kOwnFont:
            if (!own_font.made) own_font = OwnFont{true, make_own_font()};
            f = own_font.font;
            break;
        default:  // 1, the system fixed font, and every unknown value: the fixed font
            f = BodyFont{"Courier", 0, 400, true, f.average_width};
            break;
    }
    plat::set_edit_font(body, f.face, f.height, f.weight, f.fixed);
    // Where the font is on screen its measured width places the margin, so lines break
    // on screen where the sent text breaks them.
    if (int shown = plat::edit_char_width(body); shown > 0) f.average_width = shown;
    return f;
}

void release_body_font() {
    own_font = OwnFont{};
}

void center_window(plat::HWND reference, plat::HWND dialog, int offset) {
    plat::Rect ref = plat::get_window_rect(reference);
    plat::Rect client = plat::get_client_rect(reference);
    plat::Rect box = plat::get_window_rect(dialog);
    int width = box.right - box.left;
    int height = box.bottom - box.top;
    int cx = ref.left + (client.right - client.left) / 2;
    int cy = ref.top + (client.bottom - client.top) / 2;
    plat::move_window(dialog, cx - width / 2, cy - height / 2 + offset, width, height, true);
}

void start_signature_editor(const std::string& path) {
    const char* editor = std::getenv("VISUAL");
    if (editor == nullptr || *editor == '\0') editor = std::getenv("EDITOR");
    std::vector<std::string> words;
    std::istringstream split(editor != nullptr && *editor != '\0' ? editor : "xdg-open");
    for (std::string word; split >> word;)
        words.push_back(word);
    if (words.empty()) return;
    std::string program = words.front();
    words.erase(words.begin());
    words.push_back(plat::host_path(path));
    plat::spawn_program(program, words);
}

int choose_attachment(plat::HWND owner) {
    if (attachment_count == 0) chooser_dir.clear();  // a new message starts afresh
    plat::OpenFileRequest request;
    request.title = "Attach File";
    request.filter = "Text files (*.txt)|*.txt|Zip files (*.zip)|*.zip|All files (*.*)|*.*";
    request.filter_index = 2;  // "All files"
    request.initial_dir = chooser_dir;
    std::optional<std::string> path = plat::get_open_file_name(owner, request);
    if (!path || path->empty()) return 0;  // a cancel has no extended error to log
    chooser_dir = directory_of(*path);
    return add_attachment(owner, *path);
}

}  // namespace korvo::client
