// Layout and keyboard navigation of the compose window: where its 16 controls sit for a
// client size, and TABPROC, which every field and button runs before its own procedure so
// that Tab and Shift+Tab walk the controls as they stand on screen (TO:, To, CC:, CC, BCC:,
// BCC, Subject, body, Send, Cancel, Attach and back), Enter in a field moves on to the next
// field and Enter on a button presses it. Pure computation and message routing; nothing here fails.
// Single thread.
#include <iterator>
#include <map>

#include "client/compose_window.h"
#include "client/state.h"
#include "platform/event.h"
#include "platform/ui.h"

namespace korvo::client {
namespace {

// The procedures the controls had before TABPROC was put in front of them.
std::map<plat::HWND, plat::WndProc> kept_procs;

plat::LRESULT class_proc(plat::HWND control, plat::UINT msg, plat::WPARAM wp, plat::LPARAM lp) {
    auto it = kept_procs.find(control);
    if (it == kept_procs.end() || !it->second) return plat::def_window_proc(control, msg, wp, lp);
    plat::WndProc proc = it->second;  // the map may change while it runs
    return proc(control, msg, wp, lp);
}

// The Tab order, as the controls stand on screen: each address button before the field on
// its right, then Subject, body, Send, Cancel and Attach.
constexpr int kTabOrder[] = {kIdToButton, kIdTo,   kIdCcButton, kIdCc,     kIdBccButton, kIdBcc,
                             kIdSubject,  kIdBody, kIdSend,     kIdCancel, kIdAttach};
constexpr int kTabStops = static_cast<int>(std::size(kTabOrder));

bool is_address_button(int id) {
    return id == kIdToButton || id == kIdCcButton || id == kIdBccButton;
}

// The control that Tab (step +1) or Shift+Tab (step -1) moves to from id; Enter in a field
// (fields_only) moves on to the next field, over the address buttons.
int next_control(int id, int step, bool fields_only) {
    int at = 0;
    while (at < kTabStops && kTabOrder[at] != id)
        ++at;
    do {
        at = ((at == kTabStops ? 0 : at) + step + kTabStops) % kTabStops;
    } while (fields_only && is_address_button(kTabOrder[at]));
    return kTabOrder[at];
}

}  // namespace

std::array<ControlPlace, kComposeControls> layout_compose_controls(int w, int h,
                                                                   plat::BaseUnits u) {
    auto X = [&](int n) { return n * u.x / 4; };
    auto Y = [&](int n) { return n * u.y / 8; };
    return {{
        {X(3), Y(5), X(30), Y(8)},             // 9000 "TO:"
        {X(3), Y(17), X(30), Y(8)},            // 9001 "CC:"
        {X(3), Y(29), X(30), Y(8)},            // 9002 "BCC:"
        {X(3), Y(41), X(30), Y(8)},            // 9003 "Subject:"
        {X(33), Y(3), w - X(59), Y(12)},       // 9004 To
        {X(3), Y(3), X(20), Y(10)},            // 9005 TO: button
        {X(33), Y(15), w - X(59), Y(12)},      // 9006 CC
        {X(3), Y(15), X(20), Y(10)},           // 9007 CC: button
        {X(33), Y(27), w - X(59), Y(12)},      // 9008 BCC
        {X(3), Y(27), X(20), Y(10)},           // 9009 BCC: button
        {X(33), Y(39), w - X(59), Y(12)},      // 9010 Subject
        {X(2), Y(52), w - X(4), h - Y(78)},    // 9011 body
        {w - X(31), h - Y(24), X(30), Y(10)},  // 9012 Send
        {w - X(31), h - Y(12), X(30), Y(10)},  // 9013 Cancel
        {X(2), h - Y(25), w - X(75), Y(24)},   // 9014 attachments line
        {w - X(66), h - Y(24), X(30), Y(10)},  // 9015 Attach
    }};
}

void subclass_with_tabproc(plat::HWND control) {
    kept_procs[control] = plat::set_window_proc(control, TABPROC);
}

void forget_tabproc(plat::HWND control) {
    kept_procs.erase(control);
}

plat::LRESULT TABPROC(plat::HWND control, plat::UINT msg, plat::WPARAM wp, plat::LPARAM lp) {
    int id = plat::get_dlg_ctrl_id(control);
    if (id == kIdBody && client_state.options.opt_tab) return class_proc(control, msg, wp, lp);
    if ((msg == plat::WM_KEYDOWN || msg == plat::WM_KEYUP) && wp == plat::VK_TAB) return 1;
    if (msg == plat::WM_CHAR) {
        bool tab = wp == '\t';
        bool enter = wp == '\r';
        if (tab || (enter && id < kIdBody && !is_address_button(id))) {
            int step = plat::key_down(plat::VK_SHIFT) ? -1 : 1;
            plat::HWND owner = client_state.compose_window;
            plat::set_focus(plat::get_dlg_item(owner, next_control(id, step, enter)));
            return 1;
        }
        if (enter && (id == kIdSend || id == kIdCancel || id == kIdAttach || is_address_button(id)))
            plat::post_message(client_state.compose_window, plat::WM_COMMAND,
                               static_cast<plat::WPARAM>(id), 0);
    }
    return class_proc(control, msg, wp, lp);
}

}  // namespace korvo::client
