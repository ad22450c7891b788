// The queue entry paths of a list job read from standard input (see agent.h): korvod's hand-off
// writes them one per line on a socket pair and reads back the path of every finished entry,
// so it knows when the agent is idle. A user may pipe paths in as well; only a socket gets
// answers. Runs on the loop's thread; the input is read when the loop sees it ready, also
// during a delivery's waits, so new paths only join the list there.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "agent/agent.h"
#include "common/spool_store.h"
#include "platform/event.h"

namespace korvo::agent {

namespace {

constexpr int kInput = STDIN_FILENO;
std::string partial;  // a line not yet whole
bool answering = false;

void ended(plat::HWND window) {
    plat::unwatch_fd(kInput);
    state.reading_input = false;
    if (!state.walking) plat::post_message(window, plat::WM_CLOSE, 0, 0);
}

void on_input(plat::HWND window) {
    char buffer[4096];
    const ssize_t n = ::read(kInput, buffer, sizeof buffer);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) return ended(window);
    partial.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
        std::string line = partial.substr(0, end);
        partial.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) state.listed_paths.push_back(std::move(line));
    }
    if (!state.walking && !state.listed_paths.empty()) {
        state.walking = true;
        plat::post_message(window, plat::WM_COMMAND, kCmdScanNext, 0);
    }
}

}  // namespace

void start_reading_entries(plat::HWND window) {
    struct stat st;
    answering = ::fstat(kInput, &st) == 0 && S_ISSOCK(st.st_mode);
    // Fed by korvod, which makes its next spool files of the entries and bodies we finish.
    give_finished_spool_files(answering);
    state.reading_input = true;
    plat::watch_fd(kInput, POLLIN, [window](int, short) { on_input(window); });
}

void answer_finished_entry(const std::string& path) {
    if (!answering) return;
    const std::string line = path + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::send(kInput, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            answering = false;  // korvod is gone: the entries given still get done
            return;
        }
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace korvo::agent
