// The outbound queue dialog of the server (DLG_QUEUE, WS_QUEUEMSGPROC): lists the queue
// entries of the spool in lower case, shows the body file, sender, recipients and tries of
// the selected one, starts the delivery agent for it or for the whole queue, and removes an
// entry with its body file. Remove takes the entry's lock first, so an entry a delivery run
// holds is never deleted under it; the body deleted is the one named by the removed entry.
// Failures show as empty details or an unchanged list; a lock that cannot be had is told in
// a message box. Remove waits for the lock while the loop runs; a second Remove meanwhile
// is ignored.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/lock.h"
#include "common/spool_pair.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/find.h"
#include "platform/process.h"
#include "platform/styles.h"
#include "platform/ui.h"
#include "server/dialogs.h"
#include "server/texts.h"

namespace korvo::server {
namespace {

constexpr int kIdEntries = 1003;
constexpr int kIdSender = 1004;
constexpr int kIdRecipients = 1005;
constexpr int kIdSendOne = 1006;
constexpr int kIdSendAll = 1007;
constexpr int kIdRemove = 1008;
constexpr int kIdBody = 1009;
constexpr int kIdTries = 1010;

constexpr int kLineReadSize = 150;  // terminating zero included

constexpr const char* kEmptyQueueText = "No messages in the queue";
constexpr const char* kQueueCaption = "Queues";
constexpr const char* kEntryInUseText =
    "The queue entry %s is being delivered right now and was not removed.";

ProgramStarter g_starter;
bool g_removing = false;

int start_program(const std::string& command_line) {
    if (g_starter) return g_starter(command_line, plat::SW_SHOWMINNOACTIVE);
    return plat::win_exec(command_line, plat::SW_SHOWMINNOACTIVE);
}

std::string entry_path(const std::string& name) {
    return mail_config.spool_dir + "\\" + name;
}

std::string selected_name(plat::HWND dlg) {
    int index = plat::list_selection(dlg, kIdEntries);
    return index < 0 ? std::string() : plat::list_text(dlg, kIdEntries, index);
}

void clear_details(plat::HWND dlg) {
    plat::set_dlg_item_text(dlg, kIdBody, "");
    plat::set_dlg_item_text(dlg, kIdSender, "");
    plat::set_dlg_item_text(dlg, kIdTries, "0");
    plat::list_reset(dlg, kIdRecipients);
}

int fill_list(plat::HWND dlg) {
    plat::list_reset(dlg, kIdEntries);
    clear_details(dlg);
    plat::FindState find;
    std::string name;
    int added = 0;
    for (bool found = find.first(mail_config.spool_dir + "\\q*.*", name); found;
         found = find.next(name)) {
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        plat::list_add(dlg, kIdEntries, name);
        ++added;
    }
    return added;
}

void show_entry(plat::HWND dlg, const std::string& name) {
    clear_details(dlg);
    auto file = plat::File::open(entry_path(name), "r");
    if (!file) return;
    std::string line;
    while (file->gets(line, kLineReadSize)) {
        std::size_t feed = line.find('\n');
        if (feed != std::string::npos) line.resize(feed);
        if (line.empty()) continue;
        std::string rest = line.substr(1);
        switch (line[0]) {
            case 'Q':
                plat::set_dlg_item_text(dlg, kIdBody, rest);
                break;
            case 'R':
                plat::list_add(dlg, kIdRecipients, rest);
                break;
            case 'S':
                plat::set_dlg_item_text(dlg, kIdSender, rest);
                break;
            case 'T':
                plat::set_dlg_item_text(dlg, kIdTries, rest);
                break;
            default:
                break;
        }
    }
}

void remove_selected(plat::HWND dlg) {
    std::string name = selected_name(dlg);
    if (name.empty() || g_removing) return;
    g_removing = true;
    std::string path = entry_path(name);
    int slot = lock_acquire(plat::owner_number(), path);
    if (!plat::is_window(dlg)) {  // the dialog went while the lock was awaited
        if (slot) lock_release(slot);
        g_removing = false;
        return;
    }
    if (slot == 0) {
        std::string text = kEntryInUseText;
        text.replace(text.find("%s"), 2, name);
        plat::message_box(dlg, text, kQueueCaption, plat::MB_OK | plat::MB_ICONEXCLAMATION);
        g_removing = false;
        return;
    }
    // The entry's own body file, read under the lock (the one shown may be out of date).
    show_entry(dlg, name);
    std::string body = plat::get_dlg_item_text(dlg, kIdBody);
    // A body named outside the spool is no file of this entry's: it stays.
    if (plat::remove_file(path) && !body.empty() && body_in_spool(body)) plat::remove_file(body);
    lock_release(slot);
    g_removing = false;
    fill_list(dlg);
}

void init_dialog(plat::HWND dlg) {
    if (fill_list(dlg) > 0) return;
    plat::message_box(dlg, kEmptyQueueText, kQueueCaption, plat::MB_OK);
    plat::end_dialog(dlg, 0);
}

}  // namespace

void set_program_starter(ProgramStarter starter) {
    g_starter = std::move(starter);
}

plat::LRESULT WS_QUEUEMSGPROC(plat::HWND dlg, plat::UINT msg, plat::WPARAM wp, plat::LPARAM) {
    switch (msg) {
        case plat::WM_INITDIALOG:
            init_dialog(dlg);
            return plat::list_count(dlg, kIdEntries) > 0 ? 1 : 0;
        case plat::WM_CLOSE:
            plat::post_message(dlg, plat::WM_COMMAND, plat::IDCANCEL, 0);
            return 1;
        case plat::WM_COMMAND:
            break;
        default:
            return 0;
    }
    switch (plat::loword(wp)) {
        case kIdEntries: {
            unsigned code = plat::hiword(wp);
            std::string name = selected_name(dlg);
            if ((code == plat::LBN_SELCHANGE || code == plat::LBN_DBLCLK) && !name.empty())
                show_entry(dlg, name);
            break;
        }
        case kIdSendOne: {
            std::string name = selected_name(dlg);
            if (name.empty()) break;
            start_program(std::string(kAgentName) + " " + entry_path(name));
            plat::end_dialog(dlg, 1);
            break;
        }
        case kIdSendAll: {
            std::string command = kAgentQueueRun;
            command.replace(command.find("%s"), 2, kAgentName);
            start_program(command);
            plat::end_dialog(dlg, 1);
            break;
        }
        case kIdRemove:
            remove_selected(dlg);
            break;
        case plat::IDOK:
            plat::end_dialog(dlg, 1);
            break;
        case plat::IDCANCEL:
            plat::end_dialog(dlg, 0);
            break;
        default:
            break;
    }
    return 1;
}

int run_queue_dialog(plat::HWND owner) {
    return plat::dialog_box(owner, "DLG_QUEUE", WS_QUEUEMSGPROC);
}

}  // namespace korvo::server
