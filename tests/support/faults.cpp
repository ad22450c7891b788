// The fsync() and rename() of test programs (see faults.h): recorded, passed to the C
// library's, or failed on request.
#include "faults.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace korvo_test {
namespace {

// Interposes fsync() and rename() for the whole test program. Both definitions work on one shared
// state under its mutex: while a FaultScope lives they log the call, then go on to the next
// definition that dlsym finds, unless the fsync's path ends in a requested text. A scope clears
// the state at both its start and its end, so scopes must not be nested: the end of the inner one
// would also stop the outer one's recording.
struct FaultState {
    std::mutex mutex;
    bool recording = false;
    std::vector<std::string> fail_parts;
    std::vector<std::string> events;
    std::function<void(const std::string&)> before_rename;
};

FaultState& state() {
    static FaultState s;
    return s;
}

std::string fd_path(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    // readlink() writes no terminating NUL, so the string is built from the returned length.
    ssize_t n = ::readlink(link, target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

template <typename F>
F real(const char* name) {
    // RTLD_NEXT skips the definitions below; an ordinary lookup could find them again and recurse
    // without end.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

FaultScope::FaultScope() {
    std::lock_guard<std::mutex> guard(state().mutex);
    state().recording = true;
    state().fail_parts.clear();
    state().events.clear();
    state().before_rename = nullptr;
}

FaultScope::~FaultScope() {
    std::lock_guard<std::mutex> guard(state().mutex);
    state().recording = false;
    state().fail_parts.clear();
    state().events.clear();
    state().before_rename = nullptr;
}

void FaultScope::before_rename(std::function<void(const std::string& from)> step) {
    std::lock_guard<std::mutex> guard(state().mutex);
    state().before_rename = std::move(step);
}

void FaultScope::fail_fsync(const std::string& path_part) {
    std::lock_guard<std::mutex> guard(state().mutex);
    state().fail_parts.push_back(path_part);
}

std::vector<std::string> FaultScope::events() const {
    std::lock_guard<std::mutex> guard(state().mutex);
    return state().events;
}

}  // namespace korvo_test

extern "C" int fsync(int fd) {
    using korvo_test::state;
    static const auto next = korvo_test::real<int (*)(int)>("fsync");
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        if (state().recording) {
            const std::string path = korvo_test::fd_path(fd);
            // Logged before the failure check, so a sync that is made to fail also shows up in
            // events().
            state().events.push_back("fsync " + path);
            for (const std::string& part : state().fail_parts)
                if (path.ends_with(part)) {
                    errno = EIO;
                    return -1;
                }
        }
    }
    return next(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    using korvo_test::state;
    static const auto next = korvo_test::real<int (*)(const char*, const char*)>("rename");
    std::function<void(const std::string&)> step;
    {
        std::lock_guard<std::mutex> guard(state().mutex);
        if (state().recording) {
            state().events.push_back(std::string("rename ") + from + " " + to);
            // Copied under the lock so that it can run after the lock is released. The step stays
            // set, so a rename made by the step comes back here and runs it again; such a step
            // needs its own stop condition.
            step = state().before_rename;
        }
    }
    if (step) step(from);  // outside the lock: the step may rename files itself
    return next(from, to);
}
