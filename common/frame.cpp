// The program window frame: the main window classes and the About box all three programs
// show. Window classes are a Windows registration step; here a window carries its class
// name itself (plat::WindowSpec), so registering and releasing have nothing to refuse or
// free. The About box asks the socket library for the machine's name and address each time
// it opens; a failed lookup leaves the control as the template holds it, silently.
// Not re-entrant per dialog; several About boxes may be open in nested loops.
#include "common/frame.h"

#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "common/host.h"
#include "common/net.h"
#include "platform/event.h"
#include "platform/ui.h"
#include "platform/winsock.h"

namespace korvo {

namespace {

constexpr int kIdDescription = 5601;
constexpr int kIdHostName = 5602;
constexpr int kIdHostAddress = 5603;
constexpr int kIdVersion = 5604;
constexpr int kIdGlobalMemory = 5605;
constexpr int kIdLocalBlock = 5606;
constexpr const char* kAboutTemplate = "DLG_ABOUT";

// There is no global heap here. The nearest meaning of "free global memory" is the memory
// the machine can still give to programs: MemAvailable of /proc/meminfo (in kB), 0 when it
// cannot be read.
long available_memory() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    long kb = 0;
    std::string unit;
    while (in >> key >> kb >> unit)
        if (key == "MemAvailable:") return kb * 1024;
    return 0;
}

// There is no local heap either: the free space inside this program's own heap (mallinfo2's
// fordblks, the bytes malloc holds free) stands for its largest free block.
unsigned largest_free_block() {
    struct mallinfo2 info = mallinfo2();
    return static_cast<unsigned>(info.fordblks);
}

void fill_about_box(plat::HWND dlg) {
    plat::set_dlg_item_text(dlg, kIdDescription, wsa_data.description);
    std::string name;
    if (ws::get_host_name(name, kSystemNameSize) == 0) {
        plat::set_dlg_item_text(dlg, kIdHostName, name);
        if (auto host = ws::get_host_by_name(name); host && !host->addresses.empty())
            plat::set_dlg_item_text(dlg, kIdHostAddress, ws::inet_ntoa(host->addresses[0]));
    }
    plat::set_dlg_item_text(dlg, kIdVersion, kVersion);
    char text[64];
    std::snprintf(text, sizeof text, "Global mem avail: %li bytes", available_memory());
    plat::set_dlg_item_text(dlg, kIdGlobalMemory, text);
    std::snprintf(text, sizeof text, "Largest local block: %u bytes", largest_free_block());
    plat::set_dlg_item_text(dlg, kIdLocalBlock, text);
}

}  // namespace

int register_main_class() {
    return 0;
}

void release_main_class() {}

plat::LRESULT WS_ABOUTMSGPROC(plat::HWND dlg, plat::UINT msg, plat::WPARAM wp, plat::LPARAM) {
    switch (msg) {
        case plat::WM_INITDIALOG:
            fill_about_box(dlg);
            return 1;
        case plat::WM_CLOSE:
            plat::post_message(dlg, plat::WM_COMMAND, plat::IDCANCEL, 0);
            return 1;
        case plat::WM_COMMAND:
            if (wp == plat::IDOK) plat::end_dialog(dlg, 1);
            if (wp == plat::IDCANCEL) plat::end_dialog(dlg, 0);
            return 1;
        default:
            return 0;
    }
}

int show_about_box(plat::HWND owner) {
    return plat::dialog_box(owner, kAboutTemplate, WS_ABOUTMSGPROC);
}

}  // namespace korvo
