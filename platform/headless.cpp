// The headless back end: no display. Painting draws nothing; dialogs, message boxes and the
// file chooser are answered by scripts a test installs (platform/ui.h, namespace headless),
// every message box is written to standard error and, without a script, answered with
// its default button; a dialog ends with IDCANCEL and the chooser is cancelled. The clipboard
// is kept in memory. Loop thread only.
#include <cstdio>
#include <deque>
#include <map>

#include "platform/backend.h"
#include "platform/ui.h"
#include "platform/ui_internal.h"

namespace plat {
namespace {

constexpr int kTextHeight = 16;

std::map<std::string, std::deque<headless::DialogScript>> g_dialog_scripts;
std::deque<int> g_box_answers;
std::vector<headless::MessageBoxRecord> g_boxes;
std::deque<std::optional<std::string>> g_chooser_answers;
std::map<int, bool> g_keys_down;

// Template names compare without case, as resource names do.
std::string script_key(const std::string& name) {
    std::string key = name;
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return key;
}

class NullPaint final : public PaintContext {
  public:
    NullPaint(int client_width, int client_height)
        : client_width_(client_width), client_height_(client_height) {}
    int text_height() override { return kTextHeight; }
    int external_leading() override { return 0; }
    int client_height() override { return client_height_; }
    int client_width() override { return client_width_; }
    void draw_text(int, int, const std::string&) override {}
    void draw_icon(int, int, const std::string&) override {}

  private:
    int client_width_;
    int client_height_;
};

// The default button of a message box: the first of its set unless MB_DEFBUTTON2/3.
int default_answer(UINT style) {
    static const std::vector<int> kButtons[] = {
        {IDOK},                        // MB_OK
        {IDOK, IDCANCEL},              // MB_OKCANCEL
        {IDABORT, IDRETRY, IDIGNORE},  // MB_ABORTRETRYIGNORE
        {IDYES, IDNO, IDCANCEL},       // MB_YESNOCANCEL
        {IDYES, IDNO},                 // MB_YESNO
        {IDRETRY, IDCANCEL},           // MB_RETRYCANCEL
    };
    UINT set = style & 0x0F;
    const std::vector<int>& buttons = set < 6 ? kButtons[set] : kButtons[0];
    std::size_t which = (style >> 8) & 0x0F;  // MB_DEFBUTTON2 0x100, MB_DEFBUTTON3 0x200
    return which < buttons.size() ? buttons[which] : buttons[0];
}

class HeadlessBackend final : public Backend {
  public:
    const char* name() const override { return "headless"; }

    std::unique_ptr<PaintContext> begin_paint(HWND hwnd) override {
        Rect r = get_client_rect(hwnd);
        return std::make_unique<NullPaint>(r.right - r.left, r.bottom - r.top);
    }

    int message_box(HWND owner, const std::string& text, const std::string& caption,
                    UINT style) override {
        g_boxes.push_back(headless::MessageBoxRecord{owner, text, caption, style});
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        if (g_box_answers.empty()) return default_answer(style);
        int answer = g_box_answers.front();
        g_box_answers.pop_front();
        return answer;
    }

    void dialog_shown(HWND dlg) override {
        const DialogTemplate* tmpl = ui_state::dialog_template(dlg);
        auto it = tmpl ? g_dialog_scripts.find(script_key(tmpl->name)) : g_dialog_scripts.end();
        if (it == g_dialog_scripts.end() || it->second.empty()) {
            // Unanswered: Cancel, and if the procedure ignores it, end the dialog anyway.
            headless::press_button(dlg, IDCANCEL);
            if (!ui_detail::dialog_ended(dlg)) end_dialog(dlg, IDCANCEL);
            return;
        }
        headless::DialogScript script = std::move(it->second.front());
        it->second.pop_front();
        if (script) script(dlg);
    }

    std::string clipboard_text() override { return clipboard_; }
    void set_clipboard_text(const std::string& text) override { clipboard_ = text; }

    std::optional<std::string> open_file(HWND, const OpenFileRequest&) override {
        if (g_chooser_answers.empty()) return std::nullopt;
        std::optional<std::string> answer = std::move(g_chooser_answers.front());
        g_chooser_answers.pop_front();
        return answer;
    }

  private:
    std::string clipboard_;
};

}  // namespace

bool Backend::key_down(int virtual_key) {
    auto it = g_keys_down.find(virtual_key);
    return it != g_keys_down.end() && it->second;
}

std::unique_ptr<Backend> make_headless_backend() {
    return std::make_unique<HeadlessBackend>();
}

namespace headless {

void push_dialog_script(const std::string& template_name, DialogScript script) {
    g_dialog_scripts[script_key(template_name)].push_back(std::move(script));
}

void push_message_box_answer(int answer) {
    g_box_answers.push_back(answer);
}

const std::vector<MessageBoxRecord>& message_boxes() {
    return g_boxes;
}

void push_file_chooser_answer(std::optional<std::string> path) {
    g_chooser_answers.push_back(std::move(path));
}

void drop_files(HWND hwnd, std::vector<std::string> paths) {
    const WindowState* s = ui_state::window(hwnd);
    if (!s || !s->accepts_files) return;  // as the shell drops only on windows that accept
    ui_state::post_drop(hwnd, std::move(paths));
}

void set_key_down(int virtual_key, bool down) {
    g_keys_down[virtual_key] = down;
}

void clear_scripts() {
    g_keys_down.clear();
    g_dialog_scripts.clear();
    g_box_answers.clear();
    g_boxes.clear();
    g_chooser_answers.clear();
}

}  // namespace headless

}  // namespace plat
