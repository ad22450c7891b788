// The template part of fuzz_support.h.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace korvo_fuzz {

template <typename Fn>
void quietly(Fn fn) {
    static const int null_fd = ::open("/dev/null", O_WRONLY);
    const int saved = ::dup(2);
    ::dup2(null_fd, 2);
    fn();
    ::dup2(saved, 2);
    ::close(saved);
}

}  // namespace korvo_fuzz
