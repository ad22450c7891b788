// The address book dialog DLG_ADDRESS: four views (Local, Shared Names, Personal Names and a
// chosen List file) in one sorted multi-selection list, Add and Delete in the editable
// views, the question to save a changed list on a view switch and on OK, and OK's result
// text for the To, CC or BCC field. Files that cannot be read or written are passed over
// silently. Modal; the procedure is entered again from its own message boxes.
#include <string>
#include <vector>

#include "client/address_book.h"
#include "client/dialogs.h"
#include "client/state.h"
#include "common/config.h"
#include "platform/event.h"
#include "platform/styles.h"
#include "platform/ui.h"

namespace korvo::client {
namespace {

constexpr int kIdLocal = 1301;
constexpr int kIdList = 1304;
constexpr int kIdItems = 1013;
constexpr int kIdName = 1014;
constexpr int kIdAddress = 1015;
constexpr int kIdDelete = 1016;
constexpr int kIdAdd = 1017;
constexpr unsigned kCmdLoadView = 3939;
constexpr int kLocalView = 0;
constexpr int kListView = 3;
constexpr const char* kSaveQuestion = "Address list modified, save changes?";
constexpr const char* kSaveFailed = "Address list not saved: ";

struct Book {
    int view = kLocalView;
    bool modified = false;
    std::string* result = nullptr;
};
Book book;
std::string list_file;  // the list file of view 3, for the rest of the run

const std::string& user() {
    return program_settings.user_id;
}

std::string view_file(int view) {
    if (view == 1) return mail_config.cfg_dir + "\\aliases.txt";
    if (view == 2) return mail_config.users_dir + "\\" + user() + "\\aliases.txt";
    if (view == kListView) return list_file;
    return "";
}

std::vector<std::string> items(plat::HWND dlg) {
    std::vector<std::string> all;
    for (int i = 0, n = plat::list_count(dlg, kIdItems); i < n; ++i)
        all.push_back(plat::list_text(dlg, kIdItems, i));
    return all;
}

int choose_list_file(plat::HWND owner, std::string& path) {
    plat::OpenFileRequest request;
    request.title = "List Files";
    request.filter = "List files (*.lst)|*.lst|All files (*.*)|*.*";
    request.initial_dir = mail_config.users_dir + "\\" + user();
    request.allow_new = true;
    std::optional<std::string> chosen = plat::get_open_file_name(owner, request);
    if (!chosen || chosen->empty()) return 0;
    path = *chosen;
    return 1;
}

void load_view(plat::HWND dlg) {
    book.modified = false;
    plat::list_reset(dlg, kIdItems);
    bool local = book.view == kLocalView;
    if (book.view == kListView && !choose_list_file(dlg, list_file)) {
        list_file.clear();
        local = true;  // the view stays 3 and shows the Local items
    }
    if (local) {
        for (const std::string& item : local_items())
            plat::list_add(dlg, kIdItems, item);
        plat::enable_dlg_item(dlg, kIdDelete, false);
        return;
    }
    std::string path = view_file(book.view);
    plat::set_window_text(dlg, path);
    for (const std::string& item : read_address_list(path))
        plat::list_add(dlg, kIdItems, item);
    plat::enable_dlg_item(dlg, kIdDelete, true);
}

// Asks to save a changed list of an editable view and saves it on Yes.
void offer_save(plat::HWND dlg) {
    if (!book.modified || book.view == kLocalView) return;
    int answer =
        plat::message_box(dlg, kSaveQuestion, "KORVO1", plat::MB_YESNO | plat::MB_ICONQUESTION);
    std::string path = view_file(book.view);
    if (answer == plat::IDYES && !path.empty() && !write_address_list(path, items(dlg)))
        plat::message_box(dlg, std::string(kSaveFailed) + path, "KORVO1",
                          plat::MB_OK | plat::MB_ICONSTOP);
}

void switch_view(plat::HWND dlg, int view) {
    if (view == book.view) return;
    offer_save(dlg);
    book.view = view;
    if (view < kListView) ini_write(user(), "ADDRBOOK", std::to_string(view).c_str());
    load_view(dlg);
}

void show_selected(plat::HWND dlg) {
    int focused = plat::list_caret(dlg, kIdItems);
    ItemParts parts;
    if (focused >= 0) parts = split_item(plat::list_text(dlg, kIdItems, focused));
    plat::set_dlg_item_text(dlg, kIdName, parts.name);
    plat::set_dlg_item_text(dlg, kIdAddress, parts.address);
}

void add(plat::HWND dlg) {
    if (book.view == kLocalView) return;
    std::string item =
        make_item(plat::get_dlg_item_text(dlg, kIdName), plat::get_dlg_item_text(dlg, kIdAddress));
    if (item.empty()) return;
    plat::set_dlg_item_text(dlg, kIdName, "");
    plat::set_dlg_item_text(dlg, kIdAddress, "");
    int index = plat::list_add(dlg, kIdItems, item);
    plat::list_set_selected(dlg, kIdItems, index, true);
    plat::set_focus(plat::get_dlg_item(dlg, kIdItems));
    book.modified = true;
}

void remove_selected(plat::HWND dlg) {
    std::vector<int> chosen = plat::list_selections(dlg, kIdItems);
    for (auto it = chosen.rbegin(); it != chosen.rend(); ++it)
        plat::list_delete(dlg, kIdItems, *it);
    book.modified = true;
}

void ok(plat::HWND dlg) {
    std::vector<std::string> chosen;
    for (int index : plat::list_selections(dlg, kIdItems))
        chosen.push_back(plat::list_text(dlg, kIdItems, index));
    // An entry reached by the keyboard alone has the focus without being selected: OK takes
    // it as the choice.
    int focused = plat::list_caret(dlg, kIdItems);
    if (chosen.empty() && focused >= 0) chosen.push_back(plat::list_text(dlg, kIdItems, focused));
    if (book.result) *book.result = join_items(chosen);
    if (book.view != kListView) offer_save(dlg);  // a List file is offered only on a switch
    book.modified = false;
    plat::end_dialog(dlg, 1);
}

plat::LRESULT WS_ADDRMSGPROC(plat::HWND dlg, plat::UINT msg, plat::WPARAM wp, plat::LPARAM) {
    if (msg == plat::WM_INITDIALOG) {
        int view = ini_int(user(), "ADDRBOOK", kLocalView);
        book.view = view >= kLocalView && view <= kListView ? view : kLocalView;
        plat::check_radio_button(dlg, kIdLocal, kIdLocal + 2, kIdLocal + book.view);
        plat::post_message(dlg, plat::WM_COMMAND, kCmdLoadView, 0);
        book.modified = false;
        return 1;
    }
    if (msg == plat::WM_CLOSE) {
        plat::end_dialog(dlg, 0);
        return 1;
    }
    if (msg != plat::WM_COMMAND) return 0;
    int id = plat::loword(wp);
    unsigned code = plat::hiword(wp);
    if (id >= kIdLocal && id <= kIdList) {
        if (code == plat::BN_CLICKED) switch_view(dlg, id - kIdLocal);
        return 1;
    }
    switch (id) {
        case kCmdLoadView:
            load_view(dlg);
            break;
        case kIdItems:
            if (code == plat::LBN_SELCHANGE) show_selected(dlg);
            if (code == plat::LBN_DBLCLK) ok(dlg);
            break;
        case kIdAdd:
            add(dlg);
            break;
        case kIdDelete:
            remove_selected(dlg);
            break;
        case plat::IDOK:
            ok(dlg);
            break;
        case plat::IDCANCEL:
            plat::end_dialog(dlg, 0);
            break;
        default:
            break;
    }
    return 1;
}

}  // namespace

int address_book(plat::HWND owner, std::string& result) {
    Book outer = book;  // a second book opened from inside the first keeps it intact
    book = Book{};
    book.result = &result;
    int answer = plat::dialog_box(owner, "DLG_ADDRESS", WS_ADDRMSGPROC);
    book = outer;
    return answer == 1 ? 1 : 0;
}

}  // namespace korvo::client
