// The notification datagram (see service_notify.h). A name beginning with "@" is an abstract
// socket address.
#include "platform/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace plat {

// Reads the environment and opens a fresh socket for each call, keeping nothing between calls;
// every failure returns silently, so the caller never learns whether the state was sent.
void notify_service(std::string_view state) {
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (name == nullptr || name[0] == '\0') return;
    const std::size_t length = std::strlen(name);
    sockaddr_un address{};
    // Rejecting an equal length too leaves at least one zero byte after the copied name.
    if (length >= sizeof address.sun_path) return;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name, length);
    if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    // Counts only the name's own bytes: in an abstract address trailing zeros would be part of the
    // name and give a different socket. "@abc" adds 4 to the offset of sun_path.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    (void)::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&address), size);
    ::close(fd);
}

}  // namespace plat
