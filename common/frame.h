// The program window frame: the main window classes and the About box every program shows.
#pragma once

#include "platform/types.h"

namespace korvo {

inline constexpr const char* kVersion = "1.07.24";

int register_main_class();  // 0, or -1 when refused
void release_main_class();
plat::LRESULT WS_ABOUTMSGPROC(plat::HWND dlg, plat::UINT msg, plat::WPARAM wp, plat::LPARAM lp);
// Runs DLG_ABOUT modally, owned by the window.
int show_about_box(plat::HWND owner);

}  // namespace korvo
