// The hand-off thread (see handoff.h): it starts agents for waiting entries while fewer than
// kAgentsAtOnce of its agents run, and learns of an agent's end from the descriptor of its
// process. Paths pass from the loop's thread through one mutex; an eventfd wakes the thread.
// Only the thread itself touches the descriptors of its running agents.
#include "server/handoff.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "common/agent_start.h"
#include "platform/process.h"
#include "server/texts.h"

namespace korvo::server {

namespace {

class HandOff {
  public:
    void add(std::string path) {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            if (!thread_.joinable()) {
                wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
                thread_ = std::thread([this] { run(); });
            }
            waiting_.push_back(std::move(path));
        }
        wake();
    }

    // At program end: what still waits is started now; running agents go on by themselves.
    ~HandOff() {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            stopping_ = true;
        }
        wake();
        if (thread_.joinable()) thread_.join();
        for (int fd : running_)
            ::close(fd);
        if (wake_ >= 0) ::close(wake_);
    }

  private:
    void wake() {
        if (wake_ < 0) return;
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);  // a full counter is awake anyway
    }

    // Takes the next agent's entries; empty when nothing waits or no agent may start yet.
    std::vector<std::string> take_batch() {
        std::vector<std::string> batch;
        const std::lock_guard<std::mutex> hold(mutex_);
        if (!stopping_ && running_.size() >= kAgentsAtOnce) return batch;
        while (!waiting_.empty() && batch.size() < kEntriesPerAgent) {
            batch.push_back(std::move(waiting_.front()));
            waiting_.pop_front();
        }
        return batch;
    }

    // One entry goes as the agent's classic command line; several as the entries form.
    void start(std::vector<std::string> batch) {
        std::vector<std::string> args;
        if (batch.size() > 1) args.emplace_back(kEntriesSwitch);
        for (std::string& path : batch)
            args.push_back(std::move(path));
        const plat::WatchedStart started = plat::spawn_watched(kAgentName, args);
        // Without a descriptor the agent's end cannot be seen; it is not counted, which is
        // how every start worked before there was a limit.
        if (started.ended_fd >= 0) running_.push_back(started.ended_fd);
    }

    void run() {
        for (;;) {
            for (auto batch = take_batch(); !batch.empty(); batch = take_batch())
                start(std::move(batch));
            {
                const std::lock_guard<std::mutex> hold(mutex_);
                if (stopping_ && waiting_.empty()) return;
            }
            std::vector<pollfd> fds{{wake_, POLLIN, 0}};
            for (int fd : running_)
                fds.push_back({fd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;  // interrupted: look again
            std::uint64_t count = 0;
            (void)!::read(wake_, &count, sizeof count);  // nothing to read is fine
            running_.clear();
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents != 0)
                    ::close(fds[i].fd);
                else
                    running_.push_back(fds[i].fd);
            }
        }
    }

    std::mutex mutex_;
    std::deque<std::string> waiting_;
    std::vector<int> running_;  // end descriptors of the agents started here (thread only)
    bool stopping_ = false;
    int wake_ = -1;
    std::thread thread_;
};

HandOff hand_off;

}  // namespace

void hand_off_entry(std::string queue_entry_path) {
    hand_off.add(std::move(queue_entry_path));
}

}  // namespace korvo::server
