// The compose window "Create Message": creates its 16 controls from message_fields, follows
// resizes (minimum size, layout, saved SMTPWIN), takes dropped files as attachments, runs
// the commands of its menu and buttons, and hands a finished message to the assembly.
// Closing gives the focus back to the main window, or ends a command-line job that was
// abandoned. A window that cannot be made ends the client after a message box.
// Single thread; re-entered from the modal dialogs and the blocking calls of a send.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "client/assembly.h"
#include "client/attachments.h"
#include "client/compose_window.h"
#include "client/dialogs.h"
#include "client/state.h"
#include "client/windows.h"
#include "common/config.h"
#include "common/log.h"
#include "delivery/builder.h"
#include "platform/event.h"
#include "platform/styles.h"
#include "platform/ui.h"

namespace korvo::client {
namespace {

constexpr std::size_t kDroppedPathLimit = 149;
constexpr unsigned kSizeMinimized = 1;  // WM_SIZE wParam values
constexpr unsigned kSizeMaximized = 2;
constexpr int kSystemFontWeight = 700;  // the classic system font is bold
// The smallest window (and the client area it leaves), in dialog units.
constexpr int kMinWindowWidth = 206, kMinWindowHeight = 164;
constexpr int kMinClientWidth = 202, kMinClientHeight = 155;

// One row of kControls. A row's index gives both its control id (9000 + index) and its place in
// the array from layout_compose_controls, so the two tables must keep the same order and length.
struct ControlDef {
    const char* kind;
    const char* text;
    std::uint32_t style;
};

// ES_AUTOHSCROLL lets a one-line field take text longer than its visible width.
constexpr std::uint32_t kField = plat::WS_BORDER | plat::ES_AUTOHSCROLL | plat::WS_TABSTOP;
constexpr std::uint32_t kButton = plat::WS_TABSTOP;

// The controls in creation order; control i has the id 9000 + i.
constexpr ControlDef kControls[kComposeControls] = {
    {"STATIC", "TO:", 0},
    {"STATIC", "CC:", 0},
    {"STATIC", "BCC:", 0},
    {"STATIC", "Subject:", 0},
    {"EDIT", "", kField},
    {"BUTTON", "&TO:", kButton},
    {"EDIT", "", kField},
    {"BUTTON", "&CC:", kButton},
    {"EDIT", "", kField},
    {"BUTTON", "&BCC:", kButton},
    {"EDIT", "", kField},
    {"EDIT", "", plat::WS_BORDER | plat::WS_VSCROLL | plat::ES_MULTILINE | plat::ES_AUTOVSCROLL},
    {"BUTTON", "Send", kButton},
    {"BUTTON", "Cancel", kButton},
    {"STATIC", "", 0},
    {"BUTTON", "Attach", kButton},
};

struct ComposeUi {
    bool created = false;  // set once the window stands; WM_SIZE before that is its own
    bool closing = false;  // a send or a confirmed Cancel closes it: no question
    // Client size of the last layout; -1 matches no real size.
    int layout_width = -1, layout_height = -1;
    // Pixels from the body's left edge at which lines break on screen; 0 while OPT_WRAP is off.
    int wrap_margin = 0;
    int average_width = 8;
};
ComposeUi ui;
bool headless_window = false;

const std::string& user() {
    return program_settings.user_id;
}

plat::HWND item(plat::HWND hwnd, int id) {
    return plat::get_dlg_item(hwnd, id);
}

// The body's lines break on screen at the SENDWRAP column while OPT_WRAP is on.
void set_wrap_margin(plat::HWND hwnd) {
    if (!client_state.options.opt_wrap) {
        ui.wrap_margin = 0;
    } else {
        plat::Rect r = plat::get_client_rect(hwnd);
        int width = r.right - r.left;
        // Columns times average character width, capped at the window's client width: 70 columns
        // at 8 pixels give 560, but a client area 500 pixels wide gives 500. The cap is why
        // on_size has to compute the margin again.
        int margin = client_state.options.send_wrap * ui.average_width;
        ui.wrap_margin = margin < width ? margin : width;
    }
    plat::edit_set_wrap_width(item(hwnd, kIdBody), ui.wrap_margin);
}

void create_controls(plat::HWND hwnd) {
    plat::Rect r = plat::get_client_rect(hwnd);
    auto places =
        layout_compose_controls(r.right - r.left, r.bottom - r.top, plat::dialog_base_units());
    ui.layout_width = r.right - r.left;
    ui.layout_height = r.bottom - r.top;
    for (int i = 0; i < kComposeControls; ++i) {
        plat::ControlSpec desc;
        desc.kind = kControls[i].kind;
        desc.id = kIdFirstControl + i;
        desc.text = kControls[i].text;
        desc.style = kControls[i].style;
        // Without OPT_WRAP the body scrolls sideways instead of breaking lines on screen.
        if (desc.id == kIdBody && !client_state.options.opt_wrap)
            desc.style |= plat::ES_AUTOHSCROLL | plat::WS_HSCROLL;
        desc.x = places[i].x;
        desc.y = places[i].y;
        desc.width = places[i].width;
        desc.height = places[i].height;
        // The body's text is a string of its own, never bound by a fixed block.
        if (desc.id == kIdBody) log_line(hwnd, "[x] global area used");
        plat::HWND control = plat::create_control(hwnd, desc);
        if (desc.id == kIdBody && control) {
            plat::edit_limit_text(control, body_text_limit());
            BodyFont font = body_font(control);
            ui.average_width = font.average_width > 0 ? font.average_width : 1;
            set_wrap_margin(hwnd);
        }
        // The four address and subject fields show the system font.
        if (control && desc.kind == "EDIT" && desc.id != kIdBody)
            plat::set_edit_font(control, "System", 0, kSystemFontWeight, false);
        if (control && desc.id >= kIdTo) subclass_with_tabproc(control);
    }
}

void on_create(plat::HWND hwnd) {
    // Set before the controls exist, because TABPROC looks up the next control and posts button
    // commands through this handle.
    client_state.compose_window = hwnd;
    client_state.options.opt_sig = ini_int(user(), "OPT_SIG", 1) != 0;
    client_state.options.opt_sndreg = ini_int(user(), "OPT_SNDREG", 0) != 0;
    message_fields.registered = client_state.options.opt_sndreg;
    plat::drag_accept_files(hwnd, true);
    create_controls(hwnd);
}

void fill_fields(plat::HWND hwnd) {
    if (!message_fields.to.empty()) plat::set_dlg_item_text(hwnd, kIdTo, message_fields.to);
    if (!message_fields.subject.empty())
        plat::set_dlg_item_text(hwnd, kIdSubject, message_fields.subject);
    if (!message_fields.cc.empty()) plat::set_dlg_item_text(hwnd, kIdCc, message_fields.cc);
    if (message_fields.bcc.empty() && client_state.options.opt_bcc) {
        std::string bcc = ini_string(user(), "BCC", "", kBccKeyCapacity);
        if (!bcc.empty()) message_fields.bcc = bcc;
    }
    if (!message_fields.bcc.empty()) plat::set_dlg_item_text(hwnd, kIdBcc, message_fields.bcc);
    if (!message_fields.include_path.empty())
        include_file(item(hwnd, kIdBody), message_fields.include_path);
    remember_compose_fields(hwnd);
    plat::set_focus(item(hwnd, message_fields.to.empty() ? kIdTo : kIdBody));
}

void on_size(plat::HWND hwnd, plat::WPARAM kind, int width, int height) {
    if (kind == kSizeMinimized || plat::is_iconic(hwnd)) return;
    // The window's minimum is its size hints' (set at creation): it never moves itself.
    // Should a size below it still arrive, the controls are laid out at the minimum.
    plat::BaseUnits u = plat::dialog_base_units();
    plat::Rect w = plat::get_window_rect(hwnd);
    int window_width = w.right - w.left;
    int window_height = w.bottom - w.top;
    width = std::max(width, kMinClientWidth * u.x / 4);
    height = std::max(height, kMinClientHeight * u.y / 8);
    bool changed = width != ui.layout_width || height != ui.layout_height;
    ui.layout_width = width;
    ui.layout_height = height;
    auto places = layout_compose_controls(width, height, u);
    for (int i = 0; i < kComposeControls; ++i)
        plat::move_window(item(hwnd, kIdFirstControl + i), places[i].x, places[i].y,
                          places[i].width, places[i].height, true);
    plat::invalidate(hwnd, true);
    if (ui.created && changed && kind != kSizeMaximized) {
        char text[64];
        std::snprintf(text, sizeof text, "%u,%u,%u,%u", static_cast<unsigned>(w.left),
                      static_cast<unsigned>(w.top), static_cast<unsigned>(window_width),
                      static_cast<unsigned>(window_height));
        ini_write(user(), "SMTPWIN", text);
    }
    set_wrap_margin(hwnd);
}

void on_drop(plat::HWND hwnd, plat::WPARAM drop) {
    for (const std::string& path : plat::dropped_files(drop)) {
        // A path of 149 characters is taken; one of 150 is logged and skipped, and the remaining
        // files are still handled.
        if (path.size() > kDroppedPathLimit) {
            log_line(hwnd, "[E] path too long: %s", path.c_str());
            continue;
        }
        if (add_attachment(hwnd, path)) {
            // The callers of add_attachment raise the count themselves. send_composed_message
            // relies on it to decide whether attachment parts and a closing boundary are written.
            ++attachment_count;
            refresh_attachment_line(hwnd);
        }
    }
}

void address_field(plat::HWND hwnd, int field) {
    std::string result;
    // The chosen entries replace the whole field; Cancel leaves it as it was.
    if (address_book(hwnd, result) == 1) plat::set_dlg_item_text(hwnd, field, result);
}

void send(plat::HWND hwnd) {
    if (client_state.options.opt_sendprompt && send_options_dialog(hwnd) != 1) return;
    compose_fields fields;
    fields.to = single_line(plat::get_dlg_item_text(hwnd, kIdTo));
    fields.cc = single_line(plat::get_dlg_item_text(hwnd, kIdCc));
    fields.bcc = single_line(plat::get_dlg_item_text(hwnd, kIdBcc));
    fields.subject = single_line(plat::get_dlg_item_text(hwnd, kIdSubject));
    fields.body = plat::get_dlg_item_text(hwnd, kIdBody);
    int result = send_composed_message(fields);
    clear_attachments();
    ui.closing = true;
    if (plat::is_window(hwnd)) plat::send_message(hwnd, plat::WM_CLOSE, result, 0);
}

void on_command(plat::HWND hwnd, unsigned command) {
    switch (command) {
        case kCmdAddressBook: {
            std::string ignored;
            address_book(hwnd, ignored);
            break;
        }
        case kCmdAttachFile:
        case kIdAttach:
            if (choose_attachment(hwnd)) {
                ++attachment_count;
                refresh_attachment_line(hwnd);
            }
            break;
        case kCmdRefreshAttachments:
            refresh_attachment_line(hwnd);
            break;
        case kCmdUndo:
        case kCmdDelete:
        case kCmdSelectAll:
        case kCmdCut:
        case kCmdCopy:
        case kCmdPaste:
        case kCmdPasteFile:
            body_edit_command(hwnd, item(hwnd, kIdBody), command);
            break;
        case kCmdFillFields:
            fill_fields(hwnd);
            break;
        case kCmdMessageOptions:
            message_options_dialog(hwnd);
            set_wrap_margin(hwnd);
            break;
        case kCmdCancelMessage:
        case kIdCancel:
            if (!discard_confirmed(hwnd)) break;
            clear_attachments();
            ui.closing = true;
            plat::send_message(hwnd, plat::WM_CLOSE, 0, 0);
            break;
        case kCmdSendMessage:
        case kIdSend:
            send(hwnd);
            break;
        case kIdToButton:
            address_field(hwnd, kIdTo);
            break;
        case kIdCcButton:
            address_field(hwnd, kIdCc);
            break;
        case kIdBccButton:
            address_field(hwnd, kIdBcc);
            break;
        default:
            break;
    }
}

void on_close(plat::HWND hwnd, plat::WPARAM result) {
    // The window manager's close box asks as Cancel does.
    if (!ui.closing && !discard_confirmed(hwnd)) return;
    plat::drag_accept_files(hwnd, false);
    for (int id = kIdTo; id <= kIdAttach; ++id)
        forget_tabproc(item(hwnd, id));
    if (client_state.compose_window == hwnd) client_state.compose_window = 0;
    plat::destroy_window(hwnd);
    release_body_font();
    ui = ComposeUi{};
    clear_attachments();
    if (client_state.command_mode && result == 0)
        close_main_window();
    else if (plat::is_window(client_state.main_window))
        plat::set_focus(client_state.main_window);
}

}  // namespace

// The length stays the same: "a\r\nb" becomes "a", two blanks and "b".
std::string single_line(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

bool compose_window_wanted() {
    return plat::gui_active() || headless_window;
}

void set_headless_compose_window(bool on) {
    headless_window = on;
}

int compose_wrap_margin() {
    return ui.wrap_margin;
}

// Rebuilds the whole line from attachment_list; each path is followed by a comma and a blank, the
// last one too.
void refresh_attachment_line(plat::HWND compose) {
    std::string line = "+attachments: ";
    for (const attachment& a : attachment_list)
        line += a.path + ", ";
    plat::set_dlg_item_text(compose, kIdAttachLine, line);
}

plat::LRESULT UIPROC(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wp, plat::LPARAM lp) {
    switch (msg) {
        case plat::WM_CREATE:
            on_create(hwnd);
            return 0;
        case plat::WM_SIZE:
            on_size(hwnd, wp, plat::loword(static_cast<std::uintptr_t>(lp)),
                    plat::hiword(static_cast<std::uintptr_t>(lp)));
            return 0;
        case plat::WM_COMMAND:
            if (plat::hiword(wp) == plat::EN_MAXTEXT && plat::loword(wp) == kIdBody) {
                report_text_too_long(hwnd);
                return 0;
            }
            on_command(hwnd, plat::loword(wp));
            return 0;
        case plat::WM_INITMENU:
            plat::enable_menu_item(hwnd, kCmdUndo, plat::edit_can_undo(item(hwnd, kIdBody)));
            return 0;
        case plat::WM_DROPFILES:
            on_drop(hwnd, wp);
            return 0;
        case plat::WM_CLOSE:
            on_close(hwnd, wp);
            return 0;
        default:
            return plat::def_window_proc(hwnd, msg, wp, lp);
    }
}

int open_compose_ui(plat::HWND main_window) {
    plat::HWND open = client_state.compose_window;
    if (open != 0 && plat::is_window(open)) {
        plat::bring_window_to_top(open);
        plat::set_focus(open);
        return 1;
    }
    plat::BaseUnits u = plat::dialog_base_units();
    plat::WindowSpec desc;
    desc.class_name = kComposeClass;
    desc.title = kComposeTitle;
    desc.proc = UIPROC;
    desc.style = plat::WS_OVERLAPPEDWINDOW | plat::WS_CLIPCHILDREN;
    desc.menu = "WS_MSG";
    unsigned left = 0, top = 0, width = 0, height = 0;
    std::string saved = ini_string(user(), "SMTPWIN", "", 64);
    if (std::sscanf(saved.c_str(), "%u,%u,%u,%u", &left, &top, &width, &height) == 4) {
        desc.x = static_cast<int>(left);
        desc.y = static_cast<int>(top);
        desc.width = static_cast<int>(width);
        desc.height = static_cast<int>(height);
    } else {
        desc.x = 10 * u.x / 4;
        desc.y = 10 * u.y / 8;
        desc.width = 262 * u.x / 4;
        desc.height = 175 * u.y / 8;
    }
    desc.width = std::max(desc.width, kMinWindowWidth * u.x / 4);
    desc.height = std::max(desc.height, kMinWindowHeight * u.y / 8);
    client_state.options.opt_wrap = ini_int(user(), "OPT_WRAP", 1) != 0;
    client_state.options.send_wrap = ini_int(user(), "SENDWRAP", kDefaultSendWrap);
    builder_settings.send_wrap = client_state.options.send_wrap;
    ui = ComposeUi{};
    plat::HWND hwnd = plat::create_window(desc);
    if (hwnd == 0) {
        client_state.compose_window = 0;
        plat::message_box(main_window, "Failed to create UI window.", "KORVO1",
                          plat::MB_OK | plat::MB_ICONEXCLAMATION);
        close_main_window();
        return 0;
    }
    plat::set_min_window_size(hwnd, kMinWindowWidth * u.x / 4, kMinWindowHeight * u.y / 8);
    plat::show_window(hwnd, plat::SW_SHOWNORMAL);
    ui.created = true;
    plat::post_message(hwnd, plat::WM_COMMAND, kCmdFillFields, 0);
    plat::set_focus(item(hwnd, kIdTo));
    return 1;
}

}  // namespace korvo::client
