// What the desktop tells the GUI back end: the window manager's state of a window and the
// file lists of drops (see gui_desktop.h).
#include "platform/gui/gui_desktop.h"

#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <map>

namespace plat::gui {
namespace {

// Reads and writes the X properties that link a window to its window manager, and turns the text
// of a drop into file paths. The three window functions share one pattern: they look up their Xlib
// entries once, keep the pointers in statics, and return without touching the server when an
// entry, the display or the shown window is missing. The icon code also keeps its pixmaps between
// calls. The path parser needs no display; it uses the hex digit helper, whose -1 marks a
// character that is no digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The X library comes with FLTK's own; its entries are looked up at run time.
long wm_state(Fl_Window* w) {
    using InternAtom = decltype(&XInternAtom);
    using GetProperty = decltype(&XGetWindowProperty);
    using Free = decltype(&XFree);
    static auto intern = reinterpret_cast<InternAtom>(::dlsym(RTLD_DEFAULT, "XInternAtom"));
    static auto get = reinterpret_cast<GetProperty>(::dlsym(RTLD_DEFAULT, "XGetWindowProperty"));
    static auto release = reinterpret_cast<Free>(::dlsym(RTLD_DEFAULT, "XFree"));
    if (!intern || !get || !release || !fl_display || !w->shown()) return 0;
    // True asks for an existing atom and creates none, so None means no client has ever named
    // WM_STATE on this server.
    Atom state = intern(fl_display, "WM_STATE", True);
    if (state == None) return 0;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long result = 0;
    // Success alone proves nothing: a window without the property also gives Success, with format
    // 0 and no items. Xlib hands format 32 items over as longs, even where a long has 64 bits,
    // hence the cast below.
    if (get(fl_display, fl_xid(w), state, 0, 2, False, state, &type, &format, &count, &after,
            &data) == Success &&
        data && format == 32 && count >= 1)
        result = reinterpret_cast<long*>(data)[0];
    // Xlib allocates the buffer, so it is freed even when its contents were rejected.
    if (data) release(data);
    return result;
}

void mark_as_dialog(Fl_Window* dialog, Fl_Window* owner) {
    using InternAtom = decltype(&XInternAtom);
    using ChangeProperty = decltype(&XChangeProperty);
    using SetTransientFor = decltype(&XSetTransientForHint);
    static auto intern = reinterpret_cast<InternAtom>(::dlsym(RTLD_DEFAULT, "XInternAtom"));
    static auto change = reinterpret_cast<ChangeProperty>(::dlsym(RTLD_DEFAULT, "XChangeProperty"));
    static auto transient =
        reinterpret_cast<SetTransientFor>(::dlsym(RTLD_DEFAULT, "XSetTransientForHint"));
    if (!intern || !change || !transient || !fl_display || !dialog->shown()) return;
    Window xid = fl_xid(dialog);
    // An owner may be a subwindow inside another; the hint needs the top-level one, so this climbs
    // until no parent is left.
    while (owner && owner->parent())
        owner = owner->window();
    if (owner && owner->shown() && owner != dialog) transient(fl_display, xid, fl_xid(owner));
    Atom type = intern(fl_display, "_NET_WM_WINDOW_TYPE", False);
    Atom kind = intern(fl_display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    // Format 32 data must be an array of longs, which Atom is; a 32-bit integer type would be
    // misread on 64-bit systems.
    change(fl_display, xid, type, XA_ATOM, 32, PropModeReplace,
           reinterpret_cast<unsigned char*>(&kind), 1);
    Atom state = intern(fl_display, "_NET_WM_STATE", False);
    Atom states[] = {intern(fl_display, "_NET_WM_STATE_MODAL", False),
                     intern(fl_display, "_NET_WM_STATE_SKIP_TASKBAR", False)};
    change(fl_display, xid, state, XA_ATOM, 32, PropModeReplace,
           reinterpret_cast<unsigned char*>(states), 2);
}

void set_icon_pixmap(Fl_Window* w, const std::string& name, const unsigned char* rgba, int width,
                     int height) {
    using GetHints = decltype(&XGetWMHints);
    using SetHints = decltype(&XSetWMHints);
    using Free = decltype(&XFree);
    using CreateBitmap = decltype(&XCreateBitmapFromData);
    static auto get_hints = reinterpret_cast<GetHints>(::dlsym(RTLD_DEFAULT, "XGetWMHints"));
    static auto set_hints = reinterpret_cast<SetHints>(::dlsym(RTLD_DEFAULT, "XSetWMHints"));
    static auto release = reinterpret_cast<Free>(::dlsym(RTLD_DEFAULT, "XFree"));
    static auto create_bitmap =
        reinterpret_cast<CreateBitmap>(::dlsym(RTLD_DEFAULT, "XCreateBitmapFromData"));
    if (!get_hints || !set_hints || !release || !create_bitmap || !fl_display || !w->shown())
        return;
    struct Pair {
        Pixmap image = 0, mask = 0;
    };
    static std::map<std::string, Pair> made;
    // A name seen before reuses its pixmaps and ignores the pixels and size passed now, so a
    // changed image needs a new name.
    Pair& pair = made[name];
    if (!pair.image) {
        // The hint's pixmap is one bit deep: the dark pixels of the icon are drawn in the
        // foreground colour, the light ones in the background; the mask is what is opaque.
        int row_bytes = (width + 7) / 8;
        // Rows are padded to whole bytes: a width of 33 takes 5 bytes a row.
        std::vector<char> dark(static_cast<std::size_t>(row_bytes) * height, 0);
        std::vector<char> opaque(dark.size(), 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const unsigned char* p = rgba + (static_cast<std::size_t>(y) * width + x) * 4;
                std::size_t at = static_cast<std::size_t>(y) * row_bytes + x / 8;
                // Bitmap data holds the leftmost pixel in the lowest bit: x = 10 lands in byte 1
                // of its row with bit value 4.
                char bit = static_cast<char>(1 << (x % 8));
                if (p[3] < 128) continue;
                opaque[at] = static_cast<char>(opaque[at] | bit);
                // Brightness weighted 3:6:1 against the midpoint 1280: pure red gives 765 and
                // counts as dark, pure green gives 1530 and counts as light.
                if (p[0] * 3 + p[1] * 6 + p[2] < 128 * 10)
                    dark[at] = static_cast<char>(dark[at] | bit);
            }
        Window root = RootWindow(fl_display, fl_screen);
        pair.image = create_bitmap(fl_display, root, dark.data(), width, height);
        pair.mask = create_bitmap(fl_display, root, opaque.data(), width, height);
    }
    Window xid = fl_xid(w);
    XWMHints* hints = get_hints(fl_display, xid);
    XWMHints fresh{};
    // Existing hints are extended, so their other fields survive the write; a window without any
    // starts from a zeroed set.
    XWMHints* use = hints ? hints : &fresh;
    use->flags |= IconPixmapHint | IconMaskHint;
    use->icon_pixmap = pair.image;
    use->icon_mask = pair.mask;
    set_hints(fl_display, xid, use);
    // Only the set Xlib allocated is freed; the fallback lives on the stack.
    if (hints) release(hints);
}

std::vector<std::string> parse_dropped_paths(const std::string& text) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    // With no line break left, end becomes the text size and start passes it, which ends the loop.
    // A CR LF pair yields an empty line between the two, skipped below.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        if (line.rfind("file://", 0) == 0) {
            std::string rest = line.substr(7);
            std::size_t slash = rest.find('/');  // "file://host/path": drop the host
            rest = slash == std::string::npos ? std::string() : rest.substr(slash);
            std::string decoded;
            for (std::size_t i = 0; i < rest.size(); ++i) {
                int hi = 0, lo = 0;
                // Both digits must exist and be valid: "%20" gives 2 * 16 + 0 = 32, a space, while
                // a malformed escape stays as written.
                if (rest[i] == '%' && i + 2 < rest.size() && (hi = hex_value(rest[i + 1])) >= 0 &&
                    (lo = hex_value(rest[i + 2])) >= 0) {
                    decoded += static_cast<char>(hi * 16 + lo);
                    i += 2;
                } else {
                    decoded += rest[i];
                }
            }
            line = decoded;
        }
        if (!line.empty()) paths.push_back(line);
    }
    return paths;
}

}  // namespace plat::gui
