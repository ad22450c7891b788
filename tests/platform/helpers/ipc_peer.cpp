// Peer program of the cross-process window tests: makes one top-level window of the class
// given as argument, prints "ready", then prints every message its window receives as
// "<message> <wParam> <lParam>" and ends (exit code 0) on WM_COMMAND 11111 or WM_CLOSE.
// With a second argument "stuck" it never runs its loop (a hung program).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/event.h"
#include "platform/ui.h"

int main(int argc, char** argv) {
    using namespace plat;
    if (argc < 2) return 2;
    select_backend();
    WindowSpec desc;
    desc.class_name = argv[1];
    desc.proc = [](HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) -> LRESULT {
        if (msg == WM_CREATE || msg == WM_DESTROY) return 0;
        std::printf("%u %lu %ld\n", msg, static_cast<unsigned long>(wp), static_cast<long>(lp));
        std::fflush(stdout);
        if ((msg == WM_COMMAND && wp == 11111) || msg == WM_CLOSE) {
            destroy_window(hwnd);
            post_quit_message(0);
        }
        return 0;
    };
    HWND hwnd = create_window(desc);
    if (!hwnd) return 3;
    set_main_window(hwnd);
    std::printf("ready\n");
    std::fflush(stdout);
    if (argc > 2 && std::strcmp(argv[2], "stuck") == 0)
        for (;;)
            ::pause();
    MSG msg;
    while (get_message(msg))
        dispatch_message(msg);
    return 0;
}
