// A stand-in for the outside mail reader: a top-level window of class "KORVO" in this process
// that records every WM_COMMAND it receives (wParam, lParam). Destroyed with the object.
#pragma once

#include <utility>
#include <vector>

#include "platform/types.h"

namespace korvo_test {

class MailReader {
  public:
    MailReader();
    ~MailReader();
    MailReader(const MailReader&) = delete;
    MailReader& operator=(const MailReader&) = delete;

    bool exists() const { return window_ != 0; }
    // Dispatches what is queued for this process (waiting at most timeout_ms for it).
    void pump(int timeout_ms = 50);
    const std::vector<std::pair<plat::WPARAM, plat::LPARAM>>& commands() const { return commands_; }

  private:
    plat::HWND window_ = 0;
    std::vector<std::pair<plat::WPARAM, plat::LPARAM>> commands_;
};

}  // namespace korvo_test
