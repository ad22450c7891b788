// The hand-off thread (see handoff.h). Each agent has a socket pair on its standard input:
// korvod writes queue entry paths, one per line, and the agent answers each one it has
// finished with the same line; the pair's end tells that the agent has ended. Paths reach
// the thread from the loop through one mutex; an eventfd wakes it. Only the thread touches
// the agents.
#include "server/handoff.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "common/agent_start.h"
#include "common/log.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/text.h"
#include "server/state.h"
#include "server/texts.h"

namespace korvo::server {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kEntryLineRead = 256;  // an entry's lines are read in pieces this size

enum Lane { kLocalLane = 0, kNetworkLane = 1 };

// The recipients an entry names: on this host (a bare name, or one at "localhost", as a
// rewritten entry has them) or at another host.
struct EntryKinds {
    bool read = false;
    bool local = false;
    bool remote = false;
};

EntryKinds kinds_of(const std::string& entry_path) {
    EntryKinds kinds;
    auto file = plat::File::open(entry_path, "rb");
    if (!file) return kinds;
    std::string line;
    while (file->gets(line, kEntryLineRead)) {
        if (line.empty() || line[0] != 'R') continue;
        // The address alone: an ORCPT after it may name another host for a local recipient.
        const std::string address = line.substr(0, line.find('>'));
        const std::size_t at = address.rfind('@');
        if (at == std::string::npos || plat::equal_nocase(address.substr(at + 1), "localhost"))
            kinds.local = true;
        else
            kinds.remote = true;
    }
    kinds.read = !file->error();
    return kinds;
}

// An entry with a recipient here goes to the local lane first, whose agent delivers only
// those (see read_answers); one that cannot be read goes by the network lane, which never
// holds up the local one.
Lane lane_of(const std::string& entry_path) {
    const EntryKinds kinds = kinds_of(entry_path);
    return kinds.read && kinds.local ? kLocalLane : kNetworkLane;
}

struct Agent {
    int channel = -1;               // our end of the pair on the agent's standard input
    Lane lane = kLocalLane;         // the entries it takes
    std::deque<std::string> given;  // written, not yet answered, oldest first
    std::string answers;            // an answer line not yet whole
    Clock::time_point progress;     // last start, answer or new work after idling
    bool ended = false;             // its end of the pair is closed

    bool idle() const { return given.empty(); }
};

bool send_all(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

class HandOff {
  public:
    void add(std::string path) {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            if (!thread_.joinable()) {
                wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
                thread_ = std::thread([this] { run(); });
            }
            incoming_.push_back(std::move(path));
        }
        wake();
    }

    ~HandOff() { end(false); }

    // Ends the thread; with leave_waiting what still waits stays in the spool for a later
    // queue run instead of going to one last agent.
    void end(bool leave_waiting) {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            stopping_ = true;
            leave_waiting_ = leave_waiting;
        }
        wake();
        if (thread_.joinable()) thread_.join();
        if (wake_ >= 0) ::close(wake_);
        wake_ = -1;
    }

  private:
    void wake() {
        if (wake_ < 0) return;
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);  // a full counter is awake anyway
    }

    // Takes what the loop has queued; true when the program is ending.
    bool collect() {
        std::deque<std::string> taken;
        bool stopping = false;
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            taken.swap(incoming_);
            stopping = stopping_;
        }
        // Read outside the mutex: the loop's thread never waits for these reads.
        for (std::string& path : taken) {
            const Lane lane = lane_of(path);
            waiting_[lane].push_back(std::move(path));
        }
        return stopping;
    }

    // Writes up to a batch of waiting paths to an idle agent; false when its input is gone.
    bool give(Agent& a) {
        std::string text;
        std::deque<std::string>& waiting = waiting_[a.lane];
        while (!waiting.empty() && a.given.size() < kEntriesPerAgent) {
            text += waiting.front() + "\n";
            a.given.push_back(std::move(waiting.front()));
            waiting.pop_front();
        }
        a.progress = Clock::now();
        return send_all(a.channel, text);
    }

    bool counts(const Agent& a, Clock::time_point now) const {
        return a.idle() || now - a.progress < std::chrono::seconds(kAgentStuckSeconds);
    }

    // False when no agent could be started: what waits is left to the next queue run.
    bool start_agent(Lane lane) {
        int pair[2];
        bool started = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0;
        if (started) {
            std::vector<std::string> args{std::string(kEntriesSwitch)};
            if (lane == kLocalLane) args.emplace_back(kLocalOnlySwitch);
            started = plat::start_program(kAgentName, args, pair[1]);
            ::close(pair[1]);
            if (!started) ::close(pair[0]);
        }
        if (!started) {
            waiting_[lane].clear();
            return false;
        }
        Agent a;
        a.channel = pair[0];
        a.lane = lane;
        agents_.push_back(std::move(a));
        if (!give(agents_.back())) gone(agents_.size() - 1);
        return true;
    }

    // The agent ended or its input broke: the entry it was on is left to a queue run (it
    // may be what made it fail), its other entries wait for another agent.
    void gone(std::size_t index) {
        Agent& a = agents_[index];
        if (!a.given.empty()) a.given.pop_front();
        std::deque<std::string>& waiting = waiting_[a.lane];
        waiting.insert(waiting.begin(), std::make_move_iterator(a.given.begin()),
                       std::make_move_iterator(a.given.end()));
        ::close(a.channel);
        agents_.erase(agents_.begin() + static_cast<std::ptrdiff_t>(index));
    }

    // Every answer there is; an answer names an entry the agent has finished.
    void read_answers(Agent& a) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(a.channel, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                a.ended = n == 0 || errno != EAGAIN;
                break;
            }
            a.answers.append(buffer, static_cast<std::size_t>(n));
        }
        for (std::size_t end; (end = a.answers.find('\n')) != std::string::npos;) {
            const std::string line = a.answers.substr(0, end);
            a.answers.erase(0, end + 1);
            auto it = std::find(a.given.begin(), a.given.end(), line);
            if (it != a.given.end()) {
                a.given.erase(it);
                // A local agent left the entry's other recipients: the network's agents take
                // them now. One that went (all delivered) is read as nothing.
                if (a.lane == kLocalLane && kinds_of(line).remote)
                    waiting_[kNetworkLane].push_back(line);
            }
            a.progress = Clock::now();
        }
    }

    void assign() {
        const Clock::time_point now = Clock::now();
        for (std::size_t i = 0; i < agents_.size();) {
            Agent& a = agents_[i];
            if (a.idle() && !waiting_[a.lane].empty() && !give(a)) {
                gone(i);
                continue;
            }
            ++i;
        }
        for (const Lane lane : {kLocalLane, kNetworkLane}) {
            const auto of_lane = [&](const Agent& a) { return a.lane == lane; };
            // The network lane leaves room for local agents however many of its own are stuck.
            const std::size_t most =
                lane == kNetworkLane ? kAgentsAtMost - kAgentsAtOnce : kAgentsAtMost;
            while (!waiting_[lane].empty() && agents_.size() < kAgentsAtMost &&
                   static_cast<std::size_t>(
                       std::count_if(agents_.begin(), agents_.end(), of_lane)) < most &&
                   std::count_if(agents_.begin(), agents_.end(),
                                 [&](const Agent& a) { return of_lane(a) && counts(a, now); }) <
                       static_cast<std::ptrdiff_t>(kAgentsAtOnce) &&
                   start_agent(lane)) {
            }
        }
    }

    // Idle agents past their linger time are let go; returns how long poll may wait (ms).
    int let_go_idle() {
        const Clock::time_point now = Clock::now();
        Clock::duration next = Clock::duration::max();
        for (std::size_t i = 0; i < agents_.size();) {
            Agent& a = agents_[i];
            const Clock::duration limit = a.idle() ? std::chrono::seconds(kAgentLingerSeconds)
                                                   : std::chrono::seconds(kAgentStuckSeconds);
            const Clock::duration left = a.progress + limit - now;
            if (a.idle() && left <= Clock::duration::zero()) {
                ::close(a.channel);  // its input ends, so it ends
                agents_.erase(agents_.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            // A busy agent matters once it will count as stuck (an entry may then wait for a
            // new agent); one that already does matters no more.
            if (a.idle() || (!waiting_[a.lane].empty() && left > Clock::duration::zero()))
                next = std::min(next, left);
            ++i;
        }
        if (next == Clock::duration::max()) return -1;
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(next).count() + 1);
    }

    // At the end: what waits goes to one last agent, by its arguments; every input is closed.
    void finish() {
        for (std::deque<std::string>& waiting : waiting_) {
            if (leave_waiting_) waiting.clear();
            while (!waiting.empty()) {
                std::vector<std::string> args{std::string(kEntriesSwitch)};
                while (!waiting.empty() && args.size() <= kEntriesPerAgent) {
                    args.push_back(std::move(waiting.front()));
                    waiting.pop_front();
                }
                (void)plat::start_program(kAgentName, args);  // if not, a queue run will do
            }
        }
        for (Agent& a : agents_)
            ::close(a.channel);
        agents_.clear();
    }

    void run() {
        for (;;) {
            const bool stopping = collect();
            if (stopping) return finish();
            assign();
            const int timeout = let_go_idle();
            std::vector<pollfd> fds{{wake_, POLLIN, 0}};
            for (const Agent& a : agents_)
                fds.push_back({a.channel, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), timeout) < 0) continue;  // interrupted
            std::uint64_t count = 0;
            (void)!::read(wake_, &count, sizeof count);  // nothing to read is fine
            // Back to front, so that removing an agent keeps the others' places.
            for (std::size_t i = agents_.size(); i-- > 0;) {
                if (fds[1 + i].revents == 0) continue;
                read_answers(agents_[i]);
                if (agents_[i].ended) gone(i);
            }
        }
    }

    std::mutex mutex_;
    std::deque<std::string> incoming_;  // from the loop's thread, under the mutex
    bool stopping_ = false;
    bool leave_waiting_ = false;  // read by the thread once stopping_ is seen
    int wake_ = -1;
    std::thread thread_;

    std::deque<std::string> waiting_[2];  // by lane; the thread's own from here on
    std::vector<Agent> agents_;
};

HandOff hand_off;

}  // namespace

void stop_agents() {
    hand_off.end(true);
    const int told = plat::signal_started(SIGTERM);
    if (told == 0) return;
    log_line(server_state.main_window, logfmt::kStoppingAgents, told);
    if (!plat::wait_for_started(kAgentStopSeconds * 1000))
        log_line(server_state.main_window, logfmt::kAgentsLeft, kAgentStopSeconds);
}

void hand_off_entry(std::string queue_entry_path) {
    log_flush();  // the agent's lines about the entry come after ours
    hand_off.add(std::move(queue_entry_path));
}

}  // namespace korvo::server
