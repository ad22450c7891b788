// Program start with posix_spawn, and reaping of the programs we started: a SIGCHLD handler
// waits only for our own children (a fixed table of their ids), so a test or a caller that
// waits for children of its own is never robbed of their exit status. The same table lets a
// program stop what it started and wait for it (korvod's agents when it is stopped).
#include "platform/process.h"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

extern char** environ;

namespace plat {
namespace {

constexpr int kReapSlots = 256;
std::atomic<pid_t> started[kReapSlots];

void reap_started(int) {
    int saved = errno;
    for (auto& slot : started) {
        pid_t pid = slot.load();
        if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == pid) slot.store(0);
    }
    errno = saved;
}

void remember_child(pid_t pid) {
    static std::once_flag installed;
    std::call_once(installed, [] {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = reap_started;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGCHLD, &sa, nullptr);
    });
    for (int round = 0; round < 2; ++round) {
        for (auto& slot : started) {
            pid_t expected = 0;
            if (slot.compare_exchange_strong(expected, pid)) {
                reap_started(0);  // it may have ended before the slot was filled
                return;
            }
        }
        reap_started(0);  // table full: reap what has ended and try once more
    }
}

std::string directory_of_executable() {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::string();
    std::string path(buffer, static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool executable(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

// The program named in a command line: in lower case beside this executable, or for one
// installed in sbin in the bin beside it, then on PATH.
std::string find_program(std::string name) {
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
    const std::string here = directory_of_executable();
    std::string beside = here + "/" + name;
    if (executable(beside)) return beside;
    if (here.ends_with("/sbin")) {
        std::string in_bin = here.substr(0, here.size() - 4) + "bin/" + name;
        if (executable(in_bin)) return in_bin;
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (end > start && executable(candidate)) return candidate;
        start = end + 1;
    }
    return std::string();
}

// Starts the program and has it reaped; with input_fd >= 0 that descriptor is the child's
// standard input. The process id, or -1.
int spawn(const std::string& path, const std::vector<std::string>& args, int input_fd = -1) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input_fd >= 0) posix_spawn_file_actions_adddup2(&actions, input_fd, STDIN_FILENO);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return -1;
    remember_child(pid);
    return pid;
}

}  // namespace

int signal_started(int sig) {
    reap_started(0);
    int sent = 0;
    for (auto& slot : started) {
        const pid_t pid = slot.load();
        if (pid > 0 && ::kill(pid, sig) == 0) ++sent;
    }
    return sent;
}

bool wait_for_started(int limit_ms) {
    constexpr int kPollMs = 20;
    for (int waited = 0;; waited += kPollMs) {
        reap_started(0);
        bool left = false;
        for (auto& slot : started)
            left = left || slot.load() > 0;
        if (!left) return true;
        if (waited >= limit_ms) return false;
        const timespec pause{0, kPollMs * 1000L * 1000L};
        ::nanosleep(&pause, nullptr);
    }
}

int win_exec(std::string_view command_line, int /*show*/) {
    std::size_t start = command_line.find_first_not_of(' ');
    if (start == std::string_view::npos) return 2;
    std::size_t end = command_line.find(' ', start);
    std::string name(command_line.substr(start, end == std::string_view::npos ? end : end - start));
    std::string path = find_program(name);
    if (path.empty()) return 2;
    // The rest of the line goes over as one argument, exactly as written, so the started
    // program reads back the very text it was given (a queue path may hold blanks).
    std::vector<std::string> args;
    if (end != std::string_view::npos && end + 1 < command_line.size())
        args.emplace_back(command_line.substr(end + 1));
    return spawn(path, args) > 0 ? 33 : 2;
}

int spawn_program(const std::string& program, const std::vector<std::string>& args) {
    std::string path = program.find('/') != std::string::npos ? program : std::string();
    if (path.empty()) {
        const char* env_path = std::getenv("PATH");
        std::string dirs = env_path ? env_path : "";
        std::size_t s = 0;
        while (s <= dirs.size() && path.empty()) {
            std::size_t e = dirs.find(':', s);
            if (e == std::string::npos) e = dirs.size();
            std::string candidate = dirs.substr(s, e - s) + "/" + program;
            if (e > s && executable(candidate)) path = candidate;
            s = e + 1;
        }
    }
    if (path.empty() || !executable(path)) return -1;
    return spawn(path, args);
}

bool start_program(std::string_view program, const std::vector<std::string>& args, int input_fd) {
    const std::string path = find_program(std::string(program));
    if (path.empty()) return false;
    return spawn(path, args, input_fd) > 0;
}

std::string command_line(int argc, char** argv, bool quote_blanks) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        std::string arg = argv[i];
        if (quote_blanks && argc > 2 && arg.find(' ') != std::string::npos)
            line += "\"" + arg + "\"";
        else
            line += arg;
    }
    return line;
}

namespace {
std::atomic<pid_t> own_pid{0};
}  // namespace

unsigned owner_number() {
    // Asked for every log line: remembered, and forgotten in a forked child.
    pid_t pid = own_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        static std::once_flag hook;
        std::call_once(hook, [] { ::pthread_atfork(nullptr, nullptr, [] { own_pid = 0; }); });
        pid = ::getpid();
        own_pid = pid;
    }
    return static_cast<unsigned>(pid);
}

bool owner_running(unsigned number) {
    if (number == 0 || number > static_cast<unsigned>(INT32_MAX)) return false;
    return ::kill(static_cast<pid_t>(number), 0) == 0 || errno == EPERM;
}

namespace {

std::string first_line_of(const char* path) {
    std::FILE* f = std::fopen(path, "re");
    if (!f) return {};
    char buffer[256] = "";
    const bool read = std::fgets(buffer, sizeof buffer, f) != nullptr;
    std::fclose(f);
    std::string line = read ? buffer : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// The start time of a process in clock ticks since boot (field 22 of /proc/<pid>/stat), ""
// when there is no such process. The name in parentheses may hold blanks: fields are counted
// from its closing parenthesis.
std::string start_time_of(long pid) {
    const std::string stat = first_line_of(("/proc/" + std::to_string(pid) + "/stat").c_str());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    std::size_t at = close + 1;
    for (int field = 3; field <= 22; ++field) {
        at = stat.find_first_not_of(' ', at);
        if (at == std::string::npos) return {};
        const std::size_t end = stat.find(' ', at);
        if (field == 22) return stat.substr(at, end == std::string::npos ? end : end - at);
        at = end;
    }
    return {};
}

// Read once per process: the boot cannot change under a running process.
std::string boot_id() {
    static const std::string id = first_line_of("/proc/sys/kernel/random/boot_id");
    return id;
}

// This process's start time, read again only in a child of a fork (another pid).
std::string own_start_time(long pid) {
    static std::mutex mutex;
    static long for_pid = 0;
    static std::string start;
    const std::lock_guard<std::mutex> hold(mutex);
    if (pid != for_pid) {
        start = start_time_of(pid);
        for_pid = pid;
    }
    return start;
}

std::string host_name() {
    char name[256] = "";
    if (::gethostname(name, sizeof name - 1) != 0) return "-";
    return name[0] ? name : "-";
}

}  // namespace

std::string process_identity() {
    const long pid = static_cast<long>(::getpid());
    const std::string start = own_start_time(pid);
    const std::string boot = boot_id();
    return std::to_string(pid) + " " + (start.empty() ? "-" : start) + " " +
           (boot.empty() ? "-" : boot) + " " + host_name();
}

ProcessState process_state(std::string_view identity) {
    std::string pid_text, start, boot, host;
    std::size_t at = 0;
    for (std::string* part : {&pid_text, &start, &boot, &host}) {
        const std::size_t end = identity.find(' ', at);
        *part = std::string(identity.substr(at, end == std::string_view::npos ? end : end - at));
        if (part->empty()) return ProcessState::unknown;
        at = end == std::string_view::npos ? identity.size() : end + 1;
    }
    char* end = nullptr;
    const long pid = std::strtol(pid_text.c_str(), &end, 10);
    if (*end != '\0' || pid <= 0 || start == "-" || boot == "-" || host != host_name())
        return ProcessState::unknown;
    if (boot != boot_id()) return ProcessState::gone;  // started before this boot
    return start_time_of(pid) == start ? ProcessState::running : ProcessState::gone;
}

}  // namespace plat
