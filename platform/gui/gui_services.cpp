// Clipboard and file chooser of the GUI back end (see gui_services.h).
#include "platform/gui/gui_services.h"

#include <FL/Fl.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Widget.H>
#include <FL/Fl_Window.H>

#include <chrono>

#include "platform/event.h"
#include "platform/files.h"
#include "platform/gui/gui_desktop.h"
#include "platform/gui/gui_dialog.h"
#include "platform/gui/gui_window.h"

namespace plat::gui {
namespace {

// Provides the clipboard and a modal file chooser on top of FLTK. Reading the clipboard sends a
// paste request to a temporary widget and pumps the loop until the text arrives or the time is up,
// when g_copied serves instead. choose_file converts the filter, replaces the callback of the
// chooser's name field and runs the nested loop until the chooser is hidden. The globals for the
// open chooser and its name field describe the innermost one, so choose_file saves and restores
// them.
constexpr int kClipboardWaitMs = 1000;

std::string g_copied;  // what this program put on the clipboard last

// Receives the FL_PASTE of a clipboard request.
class PasteReceiver : public Fl_Widget {
  public:
    PasteReceiver() : Fl_Widget(0, 0, 0, 0) {}
    void draw() override {}
    int handle(int event) override {
        if (event != FL_PASTE) return 0;
        // The length is passed as well, so text with a zero byte inside is kept whole.
        text.assign(Fl::event_text() ? Fl::event_text() : "", Fl::event_length());
        done = true;
        return 1;
    }
    std::string text;
    bool done = false;
};

std::string pattern_of(std::string p) {
    if (p == "*.*") return "*";
    std::string out;
    bool several = p.find(';') != std::string::npos;
    for (char c : p)
        out += c == ';' ? ',' : c;
    // Only a list needs braces: "*.txt;*.doc" becomes "{*.txt,*.doc}", while "*.txt" stays as it
    // is.
    return several ? "{" + out + "}" : out;
}

}  // namespace

std::string read_clipboard() {
    if (!Fl::first_window()) return g_copied;  // the request needs a window of ours
    PasteReceiver receiver;
    Fl::paste(receiver, 1);
    // A steady clock keeps a change of the system time from stretching or cutting the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kClipboardWaitMs);
    while (!receiver.done && std::chrono::steady_clock::now() < deadline)
        pump_once(50);
    return receiver.done ? receiver.text : g_copied;
}

void write_clipboard(const std::string& text) {
    g_copied = text;
    Fl::copy(text.data(), static_cast<int>(text.size()), 1);
}

std::string chooser_filter(const std::string& filter) {
    std::string out;
    std::size_t start = 0;
    // Each round takes one name and one pattern, split at the bars. For "Text (*.txt)|*.txt" the
    // bar is at 12, the name is cut to "Text" and the entry becomes "Text (*.txt)". A name without
    // a pattern is dropped.
    while (start < filter.size()) {
        std::size_t bar = filter.find('|', start);
        std::string name =
            filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        std::string pattern;
        if (bar != std::string::npos) {
            std::size_t next = filter.find('|', bar + 1);
            pattern = filter.substr(bar + 1,
                                    next == std::string::npos ? std::string::npos : next - bar - 1);
            start = next == std::string::npos ? filter.size() : next + 1;
        } else {
            start = filter.size();
        }
        if (pattern.empty()) continue;
        // FLTK reads the pattern from the parentheses of each entry.
        std::size_t open = name.find('(');
        std::string label = open == std::string::npos ? name : name.substr(0, open);
        while (!label.empty() && label.back() == ' ')
            label.pop_back();
        if (!out.empty()) out += '\t';
        out += label + " (" + pattern_of(pattern) + ")";
    }
    return out.empty() ? std::string("All Files (*)") : out;
}

namespace {
Fl_File_Chooser* g_open_chooser = nullptr;
std::optional<std::string> g_chooser_answer;
}  // namespace

bool answer_file_chooser(const std::string& path) {
    if (!g_open_chooser) return false;
    // Hiding the chooser ends the loop in choose_file, which takes this answer before it looks at
    // the chooser's own value.
    g_chooser_answer = path;
    g_open_chooser->hide();
    return true;
}

namespace {

// The chooser's own handling of its file name field: completion as the user types, and
// Enter (open the typed folder, or take the typed file).
struct NameField {
    Fl_Callback* chooser_callback = nullptr;
    void* chooser_data = nullptr;
    Fl_Widget* ok = nullptr;
};
NameField g_name_field;

void on_name_field(Fl_Widget* w, void*) {
    int key = Fl::event_key();
    // Enter still has to reach the callback saved by stop_completion, or it would do nothing in
    // the name field.
    if (Fl::event() == FL_KEYBOARD && (key == FL_Enter || key == FL_KP_Enter)) {
        if (g_name_field.chooser_callback)
            g_name_field.chooser_callback(w, g_name_field.chooser_data);
        return;
    }
    // Typed text: no completion, only the OK button follows whether there is a name.
    auto* in = static_cast<Fl_Input*>(w);
    if (Fl_Widget* ok = g_name_field.ok) {
        if (in->value() && *in->value())
            ok->activate();
        else
            ok->deactivate();
    }
}

// Searches the widget tree depth first. name and ok keep their old values when nothing matches, so
// the caller sets them to nullptr; a later match replaces an earlier one.
void find_fields(Fl_Group* group, Fl_File_Input*& name, Fl_Widget*& ok) {
    for (int i = 0; i < group->children(); ++i) {
        Fl_Widget* w = group->child(i);
        if (auto* input = dynamic_cast<Fl_File_Input*>(w))
            name = input;
        else if (dynamic_cast<Fl_Return_Button*>(w))
            ok = w;
        else if (auto* inner = w->as_group())
            find_fields(inner, name, ok);
    }
}

// No completion while the user types: it put text of its own into a path being typed.
void stop_completion(Fl_Window* chooser) {
    Fl_File_Input* name = nullptr;
    Fl_Widget* ok = nullptr;
    find_fields(chooser, name, ok);
    if (!name) return;
    // Saved before the callback is replaced; afterwards name->callback() would be on_name_field
    // itself.
    g_name_field = NameField{name->callback(), name->user_data(), ok};
    name->callback(on_name_field);
}

}  // namespace

std::optional<std::string> choose_file(HWND owner, const OpenFileRequest& request) {
    Fl::option(Fl::OPTION_FNFC_USES_GTK, false);
    std::string dir =
        request.initial_dir.empty() ? std::string(".") : host_path(request.initial_dir);
    std::string filter = chooser_filter(request.filter);
    Fl_File_Chooser chooser(dir.c_str(), filter.c_str(),
                            request.allow_new ? Fl_File_Chooser::CREATE : Fl_File_Chooser::SINGLE,
                            request.title.empty() ? "Open" : request.title.c_str());
    if (request.filter_index > 0) chooser.filter_value(request.filter_index);
    chooser.preview(0);
    chooser.show();
    // Copied before stop_completion overwrites it, so a chooser that was already open gets its own
    // field back.
    NameField outer_field = g_name_field;
    // FLTK puts a newly shown window first in its list, so this is the chooser's window.
    if (Fl_Window* shown = Fl::first_window()) {
        stop_completion(shown);
        Fl_Window* owner_window = top_window(owner);
        if (!owner_window) owner_window = dialog_window(owner);
        mark_as_dialog(shown, owner_window);
    }
    Fl_File_Chooser* outer = g_open_chooser;
    g_open_chooser = &chooser;
    // An answer left over from an earlier chooser must not be taken for this one's.
    g_chooser_answer.reset();
    run_until([&] { return !chooser.shown(); });
    g_open_chooser = outer;
    g_name_field = outer_field;
    if (g_chooser_answer) {  // answered through the control channel
        std::optional<std::string> answer = std::move(g_chooser_answer);
        // A moved-from optional still counts as set, so it is emptied here for the next chooser.
        g_chooser_answer.reset();
        if (answer->empty()) return std::nullopt;
        return answer;
    }
    if (chooser.count() < 1 || !chooser.value()) return std::nullopt;
    return std::string(chooser.value());
}

}  // namespace plat::gui
