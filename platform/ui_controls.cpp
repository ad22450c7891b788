// The control model: the controls of a dialog or of a window's children, keyed by id, with
// their text (the control window's text), check state, list items and selection, enabled
// state and, for edits, selection and undo text. Every change is told to the back end.
//
// Out-of-range indexes and unknown ids are ignored (reads give "", -1, false or 0), as the
// programs expect of the Windows controls. Loop thread only.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

#include "platform/backend.h"
#include "platform/event_internal.h"
#include "platform/styles.h"
#include "platform/ui.h"
#include "platform/ui_internal.h"

namespace plat {
namespace {

// List box and combo box styles the model honours.
constexpr std::uint32_t kListSort = 0x0002;      // LBS_SORT
constexpr std::uint32_t kListMultiple = 0x0008;  // LBS_MULTIPLESEL
// Either style, multiple or extended, switches a list box to the per-item selected flags. Other
// lists, and every combo box, keep one index in selection instead, so the list functions ask
// multiple_selection first to know which of the two stores to read or write.
constexpr std::uint32_t kListExtended = 0x0800;  // LBS_EXTENDEDSEL
constexpr std::uint32_t kComboSort = 0x0100;     // CBS_SORT

bool multiple_selection(const Control& c) {
    return c.kind == "LISTBOX" && (c.style & (kListMultiple | kListExtended)) != 0;
}

// The sort bit has to be picked by kind because the same bit means different things: 0x0002 is
// LBS_SORT on a list box but the drop-down style on a combo box, so testing it there would sort
// every drop-down list.
bool sorted_list(const Control& c) {
    return ui_detail::is_combo_kind(c.kind) ? (c.style & kComboSort) != 0
                                            : (c.style & kListSort) != 0;
}

// Compares byte by byte after folding case. The casts matter because tolower is undefined for
// negative values, which plain char can give for bytes above 127.
bool less_no_case(const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) <
               std::tolower(static_cast<unsigned char>(y));
    });
}

Control* item(HWND dlg, int id) {
    return ui_state::find_control(dlg, id);
}

bool valid_index(const Control& c, int index) {
    return index >= 0 && index < static_cast<int>(c.items.size());
}

// Replaces an edit's selected range, keeping the old text for WM_UNDO.
void replace_selection(Control& c, const std::string& text) {
    // The stored selection may run backwards or reach past a text that has since become shorter,
    // so both ends are ordered and clamped before use. With "hello world", selection 6 to 11 and
    // new text "x", the result is "hello x" and the caret stands at 7. An empty selection makes
    // this a plain insertion.
    std::string current = get_window_text(c.hwnd);
    int size = static_cast<int>(current.size());
    int start = std::clamp(std::min(c.sel_start, c.sel_end), 0, size);
    int end = std::clamp(std::max(c.sel_start, c.sel_end), 0, size);
    // One level of undo: the whole previous text is kept, and each replacement overwrites the one
    // before it.
    c.undo_text = current;
    current.replace(start, end - start, text);
    // This only stores the text; the callers report the change through control_changed once the
    // selection is updated too.
    event_detail::store_title(c.hwnd, current);
    c.sel_start = c.sel_end = start + static_cast<int>(text.size());
}

// Whether inserting this many bytes in place of the selection stays within the limit.
bool fits(const Control& c, std::size_t inserted) {
    if (c.text_limit <= 0) return true;
    std::size_t size = get_window_text(c.hwnd).size();
    std::size_t selected = static_cast<std::size_t>(std::abs(c.sel_end - c.sel_start));
    return size - std::min(selected, size) + inserted <= static_cast<std::size_t>(c.text_limit);
}

std::string selected_text(const Control& c) {
    std::string current = get_window_text(c.hwnd);
    int size = static_cast<int>(current.size());
    int start = std::clamp(std::min(c.sel_start, c.sel_end), 0, size);
    int end = std::clamp(std::max(c.sel_start, c.sel_end), 0, size);
    return current.substr(start, end - start);
}

}  // namespace

namespace ui_detail {

bool is_list_kind(const std::string& kind) {
    return kind == "LISTBOX" || kind == "COMBOBOX";
}
bool is_combo_kind(const std::string& kind) {
    return kind == "COMBOBOX";
}
bool is_edit_kind(const std::string& kind) {
    // Both spellings occur: EDITTEXT is the statement name in dialog resources, EDIT the window
    // class name used by create_control.
    return kind == "EDITTEXT" || kind == "EDIT";
}

// The back end is told which control changed by owner and id, not what changed, so the model must
// already hold its new state when this is called.
void control_changed(const Control& control) {
    HWND owner = event_detail::parent_of(control.hwnd);
    backend().control_changed(owner, control.id);
}

// The window comes first and the model entry second, since the entry needs the handle. Until
// push_back runs, lookups by id do not find the control, also while its window is being created.
// The control's fields are copied into desc before the control is moved away.
HWND add_control(HWND owner, Control control, const std::string& text) {
    std::vector<Control>* list = ui_state::controls(owner);
    if (!list) return 0;
    WindowSpec desc;
    desc.class_name = control.kind;
    desc.title = text;
    desc.parent = owner;
    desc.proc = control_proc;
    desc.x = control.x;
    desc.y = control.y;
    desc.width = control.width;
    desc.height = control.height;
    desc.style = control.style;
    creating_control = true;
    HWND hwnd = create_window(desc);
    creating_control = false;
    if (!hwnd) return 0;
    control.hwnd = hwnd;
    // The list is fetched anew because creating a window runs other code, which may also have
    // removed the owner's model; the pointer from before must not be used past that point.
    list = ui_state::controls(owner);  // WM_CREATE may have added controls
    if (!list) return 0;
    list->push_back(std::move(control));
    return hwnd;
}

LRESULT control_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CUT:
        case WM_COPY:
        case WM_PASTE:
        case WM_CLEAR:
        case WM_UNDO: {
            Control* c = ui_state::control_of(hwnd);
            if (!c || !is_edit_kind(c->kind)) return 0;
            if (backend().edit_command(hwnd, msg)) return 1;
            if (msg == WM_COPY || msg == WM_CUT) {
                std::string text = selected_text(*c);
                if (!text.empty()) set_clipboard_text(text);
            }
            if ((c = ui_state::control_of(hwnd)) == nullptr) return 0;
            if (msg == WM_CUT || msg == WM_CLEAR) replace_selection(*c, "");
            if (msg == WM_PASTE) {
                std::string text = clipboard_text();
                if (!fits(*c, text.size())) {
                    HWND owner = event_detail::parent_of(hwnd);
                    send_message(owner, WM_COMMAND,
                                 static_cast<WPARAM>(static_cast<std::uint16_t>(c->id)) |
                                     (static_cast<WPARAM>(EN_MAXTEXT) << 16),
                                 static_cast<LPARAM>(hwnd));
                    return 0;
                }
                replace_selection(*c, text);
            }
            if (msg == WM_UNDO) {
                std::string before = get_window_text(hwnd);
                event_detail::store_title(hwnd, c->undo_text);
                c->undo_text = before;
                c->sel_start = c->sel_end = 0;
            }
            if (msg != WM_COPY) control_changed(*c);
            return 1;
        }
        case WM_CHAR: {
            // Without widgets the model takes the typed character: printable ones in any
            // edit, Tab and Enter (as CR LF) only in a multi-line one. Never swallowed.
            Control* c = ui_state::control_of(hwnd);
            if (!c || !is_edit_kind(c->kind) || backend().widgets_type_keys()) return 0;
            bool multiline = (c->style & ES_MULTILINE) != 0;
            if (wp >= 32 && wp < 256)
                replace_selection(*c, std::string(1, static_cast<char>(wp)));
            else if (multiline && wp == '\t')
                replace_selection(*c, "\t");
            else if (multiline && wp == '\r')
                replace_selection(*c, "\r\n");
            else
                return 0;
            control_changed(*c);
            return 0;
        }
        default:
            return def_window_proc(hwnd, msg, wp, lp);
    }
}

}  // namespace ui_detail

HWND get_dlg_item(HWND dlg, int id) {
    Control* c = item(dlg, id);
    return c ? c->hwnd : 0;
}

std::string get_dlg_item_text(HWND dlg, int id) {
    Control* c = item(dlg, id);
    return c ? get_window_text(c->hwnd) : std::string();
}

void set_dlg_item_text(HWND dlg, int id, const std::string& text) {
    Control* c = item(dlg, id);
    if (c) set_window_text(c->hwnd, text);
}

// Accepts blanks around an optional sign and decimal digits, and nothing else: " -42 " gives -42,
// while "", "-" and "12a" give 0 with ok false. A real 0 and a failure return the same value, so a
// caller that must tell them apart has to pass ok.
int get_dlg_item_int(HWND dlg, int id, bool* ok) {
    if (ok) *ok = false;
    std::string text = get_dlg_item_text(dlg, id);
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    std::size_t end = text.size();
    while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    bool negative = false;
    if (i < end && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == end) return 0;
    long long value = 0;
    for (; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        value = value * 10 + (text[i] - '0');
        // Checking after each digit keeps value far from overflowing long long however long the
        // text is. One more than INT_MAX is let through because 2147483648 is still valid behind a
        // minus sign; without one, the range check after the loop refuses it.
        if (value > static_cast<long long>(INT_MAX) + 1) return 0;
    }
    if (negative) value = -value;
    if (value > INT_MAX || value < INT_MIN) return 0;
    if (ok) *ok = true;
    return static_cast<int>(value);
}

void check_dlg_button(HWND dlg, int id, bool checked) {
    Control* c = item(dlg, id);
    if (!c) return;
    c->checked = checked;
    ui_detail::control_changed(*c);
}

bool is_dlg_button_checked(HWND dlg, int id) {
    Control* c = item(dlg, id);
    return c && c->checked;
}

void check_radio_button(HWND dlg, int first_id, int last_id, int checked_id) {
    std::vector<Control>* list = ui_state::controls(dlg);
    if (!list) return;
    for (Control& c : *list)
        if (c.id >= first_id && c.id <= last_id) {
            // Every control with an id in the range is set, so a checked_id outside the range
            // clears the whole group.
            c.checked = c.id == checked_id;
            ui_detail::control_changed(c);
        }
}

void enable_dlg_item(HWND dlg, int id, bool enabled) {
    Control* c = item(dlg, id);
    if (!c) return;
    c->enabled = enabled;
    ui_detail::control_changed(*c);
}

bool is_dlg_item_enabled(HWND dlg, int id) {
    Control* c = item(dlg, id);
    return c && c->enabled;
}

bool key_down(int virtual_key) {
    return backend().key_down(virtual_key);
}

int get_dlg_ctrl_id(HWND control) {
    Control* c = ui_state::control_of(control);
    return c ? c->id : 0;
}

// The caret and both forms of selection are cleared with the items, as they would otherwise refer
// to entries that no longer exist.
void list_reset(HWND dlg, int id) {
    Control* c = item(dlg, id);
    if (!c) return;
    c->items.clear();
    c->selected.clear();
    c->selection = -1;
    c->caret = -1;
    ui_detail::control_changed(*c);
}

int list_add(HWND dlg, int id, const std::string& text) {
    Control* c = item(dlg, id);
    if (!c || !ui_detail::is_list_kind(c->kind)) return -1;
    int index = static_cast<int>(c->items.size());
    if (sorted_list(*c)) {
        // upper_bound places an item after those equal to it, so duplicates stay in the order they
        // were added: "APPLE" added to "apple", "Pear" gets index 1. The search relies on the
        // items already being in less_no_case order.
        auto at = std::upper_bound(c->items.begin(), c->items.end(), text, less_no_case);
        index = static_cast<int>(at - c->items.begin());
    }
    c->items.insert(c->items.begin() + index, text);
    // items and selected run in parallel and must be changed together at the same index.
    c->selected.insert(c->selected.begin() + index, false);
    // Selection and caret stay on the same item, not the same number: with item 1 selected,
    // inserting at 1 moves the selection to 2. The value -1 is below any index and so stays put.
    if (c->selection >= index) ++c->selection;
    if (c->caret >= index) ++c->caret;
    ui_detail::control_changed(*c);
    return index;
}

int list_count(HWND dlg, int id) {
    Control* c = item(dlg, id);
    return c ? static_cast<int>(c->items.size()) : 0;
}

std::string list_text(HWND dlg, int id, int index) {
    Control* c = item(dlg, id);
    return c && valid_index(*c, index) ? c->items[index] : std::string();
}

void list_delete(HWND dlg, int id, int index) {
    Control* c = item(dlg, id);
    if (!c || !valid_index(*c, index)) return;
    c->items.erase(c->items.begin() + index);
    c->selected.erase(c->selected.begin() + index);
    // Deleting the selected item leaves none selected; deleting an earlier one shifts the index
    // down. With selection 3, deleting item 1 gives 2. The caret follows the same rule.
    if (c->selection == index)
        c->selection = -1;
    else if (c->selection > index)
        --c->selection;
    if (c->caret == index)
        c->caret = -1;
    else if (c->caret > index)
        --c->caret;
    ui_detail::control_changed(*c);
}

int list_selection(HWND dlg, int id) {
    Control* c = item(dlg, id);
    if (!c) return -1;
    // A multiple-selection list reports its first selected item.
    if (multiple_selection(*c)) {
        for (std::size_t i = 0; i < c->selected.size(); ++i)
            if (c->selected[i]) return static_cast<int>(i);
        return -1;
    }
    return c->selection;
}

void list_set_selection(HWND dlg, int id, int index) {
    Control* c = item(dlg, id);
    if (!c) return;
    c->selection = valid_index(*c, index) ? index : -1;
    // A combo box shows the chosen item as its own text. Clearing the selection leaves the text as
    // it is.
    if (ui_detail::is_combo_kind(c->kind) && c->selection >= 0)
        event_detail::store_title(c->hwnd, c->items[c->selection]);
    ui_detail::control_changed(*c);
}

std::vector<int> list_selections(HWND dlg, int id) {
    Control* c = item(dlg, id);
    std::vector<int> result;
    if (!c) return result;
    if (!multiple_selection(*c)) {
        if (c->selection >= 0) result.push_back(c->selection);
        return result;
    }
    for (std::size_t i = 0; i < c->selected.size(); ++i)
        if (c->selected[i]) result.push_back(static_cast<int>(i));
    return result;
}

void list_set_selected(HWND dlg, int id, int index, bool selected) {
    Control* c = item(dlg, id);
    if (!c) return;
    // In a single-selection list, selecting an item replaces the previous one, and deselecting has
    // an effect only on the item that is selected now.
    if (!multiple_selection(*c)) {
        if (selected && valid_index(*c, index)) c->selection = index;
        if (!selected && c->selection == index) c->selection = -1;
    } else if (index == -1) {  // every item, as LB_SETSEL does
        std::fill(c->selected.begin(), c->selected.end(), selected);
    } else if (valid_index(*c, index)) {
        c->selected[index] = selected;
    }
    ui_detail::control_changed(*c);
}

int list_caret(HWND dlg, int id) {
    Control* c = item(dlg, id);
    if (!c) return -1;
    if (multiple_selection(*c) && valid_index(*c, c->caret)) return c->caret;
    return list_selection(dlg, id);
}

void list_set_caret(HWND dlg, int id, int index) {
    Control* c = item(dlg, id);
    // An index out of range clears the caret, after which list_caret falls back on the first
    // selected item.
    if (c) c->caret = valid_index(*c, index) ? index : -1;
}

HWND create_control(HWND parent, const ControlSpec& desc) {
    if (!is_window(parent) || event_detail::is_remote(parent)) return 0;
    Control c;
    c.id = desc.id;
    c.kind = desc.kind;
    c.style = desc.style;
    c.x = desc.x;
    c.y = desc.y;
    c.width = desc.width;
    c.height = desc.height;
    HWND hwnd = ui_detail::add_control(parent, std::move(c), desc.text);
    // The back end hears of the control only once it is in the model, so it can look it up by id.
    // Dialogs call add_control directly and announce all their controls at once through
    // dialog_created.
    if (hwnd) backend().control_created(parent, desc.id);
    return hwnd;
}

void edit_set_selection(HWND edit, int start, int end) {
    Control* c = ui_state::control_of(edit);
    if (!c) return;
    int size = static_cast<int>(get_window_text(edit).size());
    if (start < 0) {  // no selection: caret at the end of the old one
        c->sel_start = c->sel_end = std::clamp(c->sel_end, 0, size);
    } else {
        c->sel_start = std::min(start, size);
        // A negative or too large end means the end of the text, so 0 and -1 select everything. A
        // start greater than end is stored as given; readers put the two in order.
        c->sel_end = (end < 0 || end > size) ? size : end;
    }
    ui_detail::control_changed(*c);
}

void edit_replace_selection(HWND edit, const std::string& text) {
    Control* c = ui_state::control_of(edit);
    if (!c) return;
    replace_selection(*c, text);
    ui_detail::control_changed(*c);
}

// Start is never greater than end here, and both lie within the current text, whatever was stored.
// An unknown handle gives 0 and 0.
void edit_get_selection(HWND edit, int& start, int& end) {
    Control* c = ui_state::control_of(edit);
    int size = c ? static_cast<int>(get_window_text(edit).size()) : 0;
    start = c ? std::clamp(std::min(c->sel_start, c->sel_end), 0, size) : 0;
    end = c ? std::clamp(std::max(c->sel_start, c->sel_end), 0, size) : 0;
}

bool edit_can_undo(HWND edit) {
    Control* c = ui_state::control_of(edit);
    // No separate flag is kept: there is something to undo exactly when the kept text differs from
    // the current one, which is why edit_empty_undo simply makes them equal.
    return c && c->undo_text != get_window_text(edit);
}

void edit_empty_undo(HWND edit) {
    Control* c = ui_state::control_of(edit);
    if (c) c->undo_text = get_window_text(edit);
}

void edit_limit_text(HWND edit, int bytes) {
    Control* c = ui_state::control_of(edit);
    if (!c) return;
    c->text_limit = bytes > 0 ? bytes : 0;
    ui_detail::control_changed(*c);
}

void edit_set_wrap_width(HWND edit, int pixels) {
    Control* c = ui_state::control_of(edit);
    if (!c) return;
    c->wrap_width = pixels > 0 ? pixels : 0;
    ui_detail::control_changed(*c);
}

void set_edit_font(HWND edit, const std::string& face, int height, int weight, bool fixed) {
    // The font is not kept in the model; it goes straight to the back end, and only for handles
    // that are controls.
    if (ui_state::control_of(edit)) backend().edit_font(edit, face, height, weight, fixed);
}

int edit_char_width(HWND edit) {
    Control* c = ui_state::control_of(edit);
    return c ? c->char_width : 0;
}

}  // namespace plat
