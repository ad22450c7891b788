// The headless loop host: one poll() over every watched descriptor (the self-pipe among
// them), with the timeout cut to the next due timer.
//
// It builds its descriptor list before waiting and hands each readiness back with the
// watch's identity, so a watch removed or replaced by an earlier handler of the same round
// is skipped; a watch on a descriptor closed behind its back is dropped. EINTR counts as an empty
// round. Used from the loop's thread only.
#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "platform/backend.h"
#include "platform/event_internal.h"

namespace plat {
namespace {

class PollHost final : public LoopHost {
  public:
    void watch(int, short) override {}
    void unwatch(int) override {}
    void timers_changed() override {}

    bool wait(int timeout_ms) override {
        std::int64_t delay = loop_core::next_timer_delay_ms();
        if (delay >= 0 && (timeout_ms < 0 || delay < timeout_ms))
            timeout_ms = delay > 1000000 ? 1000000 : static_cast<int>(delay);
        std::vector<pollfd> fds;
        std::vector<std::uint64_t> ids;
        for (auto& [fd, events] : loop_core::watched_fds()) {
            fds.push_back(pollfd{fd, events, 0});
            ids.push_back(event_detail::watch_id(fd));
        }
        int ready = ::poll(fds.data(), fds.size(), timeout_ms);
        bool handled = false;
        if (ready > 0) {
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                event_detail::on_fd_ready_checked(fds[i].fd, ids[i], fds[i].revents);
                // A descriptor closed without unwatch_fd would make every poll return at
                // once: forget its watch.
                if ((fds[i].revents & POLLNVAL) && event_detail::watch_id(fds[i].fd) == ids[i])
                    unwatch_fd(fds[i].fd);
                handled = true;
            }
        }
        return loop_core::on_timers_due() || handled;
    }
};

}  // namespace

LoopHost& poll_loop_host() {
    static PollHost host;
    return host;
}

}  // namespace plat
