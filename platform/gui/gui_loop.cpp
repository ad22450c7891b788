// FLTK loop host (see gui_loop.h).
#include "platform/gui/gui_loop.h"

#include <FL/Fl.H>
#include <fcntl.h>
#include <poll.h>

#include <cstdint>
#include <map>

#include "platform/event.h"
#include "platform/event_internal.h"

namespace plat::gui {
namespace {

// Lets FLTK do the waiting for the event layer. watch and unwatch mirror the layer's descriptors
// into FLTK, timers_changed arms one timeout for the earliest timer, and wait runs a round of
// Fl::wait. The callbacks set handled_, which wait clears first and then reports together with the
// timers that ran. watched_ holds the poll events on_fd asks about again.
class FltkHost final : public LoopHost {
  public:
    void watch(int fd, short events) override {
        auto it = watched_.find(fd);
        if (it != watched_.end()) {
            if (it->second == events) return;
            Fl::remove_fd(fd);
        }
        watched_[fd] = events;
        int when = 0;
        if (events & (POLLIN | POLLPRI)) when |= FL_READ;
        if (events & POLLOUT) when |= FL_WRITE;
        when |= FL_EXCEPT;
        Fl::add_fd(fd, when, &FltkHost::on_fd, this);
    }

    void unwatch(int fd) override {
        if (watched_.erase(fd) > 0) Fl::remove_fd(fd);
    }

    void timers_changed() override {
        // Fl::add_timeout would add a second timeout beside the old one, so the old one goes
        // first.
        Fl::remove_timeout(&FltkHost::on_timeout, this);
        std::int64_t delay = loop_core::next_timer_delay_ms();
        if (delay < 0) return;
        if (delay > 1000000) delay = 1000000;  // re-armed when it comes
        Fl::add_timeout(static_cast<double>(delay) / 1000.0, &FltkHost::on_timeout, this);
    }

    bool wait(int timeout_ms) override {
        drop_dead_descriptors();
        handled_ = false;
        // A negative timeout stands for no limit; 250 becomes 0.25 seconds.
        Fl::wait(timeout_ms < 0 ? 1e20 : timeout_ms / 1000.0);
        bool fired = loop_core::on_timers_due();
        return handled_ || fired;
    }

  private:
    static void on_fd(int fd, void* data) {
        auto* self = static_cast<FltkHost*>(data);
        auto it = self->watched_.find(fd);
        if (it == self->watched_.end()) return;
        std::uint64_t id = event_detail::watch_id(fd);
        if (id == 0) return;
        pollfd p{fd, it->second, 0};
        if (::poll(&p, 1, 0) <= 0 || p.revents == 0) return;  // stale: nothing ready now
        self->handled_ = true;
        event_detail::on_fd_ready_checked(fd, id, p.revents);
        // The handler may have closed the descriptor and watched a new one under the same number.
        // Only an unchanged id shows that the invalid watch is still the one polled above.
        if ((p.revents & POLLNVAL) && event_detail::watch_id(fd) == id) unwatch_fd(fd);
    }

    static void on_timeout(void* data) {
        auto* self = static_cast<FltkHost*>(data);
        if (loop_core::on_timers_due()) self->handled_ = true;
        self->timers_changed();
    }

    // select() fails for every descriptor when one of them is closed: forget such watches.
    void drop_dead_descriptors() {
        for (auto it = watched_.begin(); it != watched_.end();) {
            // The iterator moves on before unwatch erases the entry, which would invalidate it.
            int fd = (it++)->first;
            if (::fcntl(fd, F_GETFD) != -1) continue;
            unwatch_fd(fd);
            unwatch(fd);
        }
    }

    std::map<int, short> watched_;
    bool handled_ = false;
};

}  // namespace

LoopHost& fltk_loop_host() {
    static FltkHost host;
    return host;
}

}  // namespace plat::gui
