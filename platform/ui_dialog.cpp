// Modal dialogs: dialog_box builds the dialog window and its control model from the
// resource template, sends WM_INITDIALOG, lets the back end show it (headless: run the
// test's script) and runs a nested loop until end_dialog; posted messages, timers and
// sockets keep running meanwhile, as under a Windows modal dialog.
//
// dialog_box returns end_dialog's result, or -1 when the template is unknown or the window
// could not be made. Re-entrant: a dialog procedure may open another dialog.
#include <map>

#include "platform/backend.h"
#include "platform/event_internal.h"
#include "platform/resources.h"
#include "platform/ui.h"
#include "platform/ui_internal.h"

namespace plat {
namespace {

// The class of every dialog window (a system class: never registered for other programs).
constexpr const char* kDialogClass = "#32770";

struct Dialog {
    const DialogTemplate* tmpl = nullptr;
    DlgProc proc;
    bool ended = false;
    int result = 0;
};

std::map<HWND, Dialog> g_dialogs;

Dialog* find(HWND dlg) {
    auto it = g_dialogs.find(dlg);
    return it == g_dialogs.end() ? nullptr : &it->second;
}

// The dialog window's procedure: the dialog procedure first, then the defaults of a dialog
// (WM_CLOSE unhandled means Cancel).
LRESULT dialog_window_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    Dialog* d = find(dlg);
    if (!d || !d->proc) return 0;
    DlgProc proc = d->proc;  // the map may change while it runs
    LRESULT handled = proc(dlg, msg, wp, lp);
    if (!handled && msg == WM_CLOSE) send_message(dlg, WM_COMMAND, IDCANCEL, 0);
    return handled;
}

bool auto_check_kind(const std::string& kind) {
    return kind == "AUTOCHECKBOX";
}
bool auto_radio_kind(const std::string& kind) {
    return kind == "AUTORADIOBUTTON";
}

// A click on an automatic check box or radio button changes it before the command goes out.
void click(HWND dlg, int id) {
    std::vector<Control>* list = ui_state::controls(dlg);
    if (!list) return;
    for (std::size_t i = 0; i < list->size(); ++i) {
        Control& c = (*list)[i];
        if (c.id != id) continue;
        if (auto_check_kind(c.kind)) {
            check_dlg_button(dlg, id, !c.checked);
        } else if (auto_radio_kind(c.kind)) {
            // The group: the run of automatic radio buttons around this one.
            std::size_t first = i, last = i;
            while (first > 0 && auto_radio_kind((*list)[first - 1].kind))
                --first;
            while (last + 1 < list->size() && auto_radio_kind((*list)[last + 1].kind))
                ++last;
            for (std::size_t k = first; k <= last; ++k) {
                Control& r = (*ui_state::controls(dlg))[k];
                r.checked = k == i;
                ui_detail::control_changed(r);
            }
        }
        return;
    }
}

}  // namespace

namespace ui_detail {

bool dialog_ended(HWND dlg) {
    Dialog* d = find(dlg);
    return !d || d->ended;
}

void drop_dialog(HWND dlg) {
    g_dialogs.erase(dlg);
}

}  // namespace ui_detail

namespace ui_state {

const DialogTemplate* dialog_template(HWND dlg) {
    Dialog* d = find(dlg);
    return d ? d->tmpl : nullptr;
}

}  // namespace ui_state

int dialog_box(HWND owner, const std::string& template_name, DlgProc proc) {
    const DialogTemplate* tmpl = find_dialog_template(template_name);
    if (!tmpl) return -1;
    WindowSpec desc;
    desc.class_name = kDialogClass;
    desc.title = tmpl->caption;
    desc.parent = is_window(owner) && !event_detail::is_remote(owner) ? owner : 0;
    desc.x = tmpl->x;
    desc.y = tmpl->y;
    desc.width = tmpl->width;
    desc.height = tmpl->height;
    desc.style = tmpl->style;
    desc.proc = dialog_window_proc;
    HWND dlg = create_window(desc);
    if (!dlg) return -1;
    Dialog d;
    d.tmpl = tmpl;
    d.proc = std::move(proc);
    g_dialogs[dlg] = std::move(d);
    for (const ControlTemplate& ct : tmpl->controls) {
        Control c;
        c.id = ct.id;
        c.kind = ct.kind;
        c.style = ct.style;
        c.x = ct.x;
        c.y = ct.y;
        c.width = ct.width;
        c.height = ct.height;
        ui_detail::add_control(dlg, std::move(c), ct.text);
    }
    backend().dialog_created(dlg);
    send_message(dlg, WM_INITDIALOG, 0, 0);
    if (!ui_detail::dialog_ended(dlg)) backend().dialog_shown(dlg);
    run_until([dlg] { return ui_detail::dialog_ended(dlg) || !is_window(dlg); });
    Dialog* done = find(dlg);
    int result = done ? done->result : IDCANCEL;
    if (is_window(dlg)) {
        backend().dialog_destroyed(dlg);
        destroy_window(dlg);
    }
    g_dialogs.erase(dlg);
    return result;
}

void end_dialog(HWND dlg, int result) {
    Dialog* d = find(dlg);
    if (!d || d->ended) return;
    d->ended = true;
    d->result = result;
}

namespace headless {

void press_button(HWND dlg, int id) {
    if (!is_window(dlg)) return;
    // A disabled control cannot be clicked; an id without a control (IDCANCEL of a dialog
    // with no Cancel button) still goes out, as the Escape key sends it.
    Control* c = ui_state::find_control(dlg, id);
    if (c && !c->enabled) return;
    click(dlg, id);
    send_message(dlg, WM_COMMAND, static_cast<WPARAM>(id), 0);
}

}  // namespace headless

}  // namespace plat
