// The WinSock 1.1 socket calls over POSIX sockets. Every descriptor is non-blocking
// underneath; a "blocking" call on a socket that has no async_select tries, and while the
// call would block it runs the event loop (the program's messages keep being dispatched)
// until the socket is ready or cancel_blocking_call() makes it fail with 10004. On an async
// socket send, recv and accept never wait: they fail with 10035. Errors are WinSock numbers
// read with last_error(). Loop thread only; a handler dispatched during a blocking call may
// call in again, and a second socket call then fails with 10036.
#include "platform/winsock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#include "platform/event.h"
#include "platform/winsock_internal.h"
#include "platform/ws_errno.h"

namespace ws {
namespace {

constexpr int kWSAEINVAL = 10022;
constexpr int kWSAENOTSOCK = 10038;
constexpr int kWSAEPROTONOSUPPORT = 10043;
constexpr int kWSAESOCKTNOSUPPORT = 10044;
constexpr int kWSAEAFNOSUPPORT = 10047;
constexpr int kWSAVERNOTSUPPORTED = 10092;
constexpr int kWSAEFAULT = 10014;

constexpr char kDescription[] = "KORVO WinSock 1.1 over POSIX sockets";
constexpr char kSystemStatus[] = "Running";

int startup_count = 0;
int error_number = 0;
std::map<SOCKET, detail::SocketInfo> sockets;
std::vector<detail::BlockingCall*> blocking_calls;  // innermost last

bool fail(int error) {
    error_number = error;
    return false;
}

int fail_errno() {
    error_number = detail::wsa_from_errno(errno);
    return SOCKET_ERROR;
}

// Common entry test of the socket calls: library started, socket known.
detail::SocketInfo* checked(SOCKET s) {
    if (startup_count == 0) {
        fail(WSANOTINITIALISED);
        return nullptr;
    }
    detail::SocketInfo* info = detail::find_socket(s);
    if (!info) fail(kWSAENOTSOCK);
    return info;
}

// A socket address as the system takes it, of the address's family.
struct PosixAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

PosixAddress to_posix(const SockAddrIn& a) {
    PosixAddress out;
    if (a.family == AF_INET6_) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&out.storage);
        sa->sin6_family = AF_INET6;
        sa->sin6_port = a.port;
        std::memcpy(&sa->sin6_addr, a.addr6.data(), a.addr6.size());
        out.length = sizeof(sockaddr_in6);
    } else {
        auto* sa = reinterpret_cast<sockaddr_in*>(&out.storage);
        sa->sin_family = AF_INET;
        sa->sin_port = a.port;
        sa->sin_addr.s_addr = a.addr;
        out.length = sizeof(sockaddr_in);
    }
    return out;
}

SockAddrIn from_posix(const sockaddr_storage& storage) {
    SockAddrIn a;
    if (storage.ss_family == AF_INET6) {
        const auto* sa = reinterpret_cast<const sockaddr_in6*>(&storage);
        a.family = AF_INET6_;
        a.port = sa->sin6_port;
        std::memcpy(a.addr6.data(), &sa->sin6_addr, a.addr6.size());
        return a;
    }
    const auto* sa = reinterpret_cast<const sockaddr_in*>(&storage);
    a.family = AF_INET_;
    a.port = sa->sin_port;
    a.addr = sa->sin_addr.s_addr;
    return a;
}

SOCKET register_socket(int fd, int type) {
    if (type == SOCK_STREAM_) {
        // Urgent data stays in the stream: an ordinary recv takes it (after FD_OOB), so a
        // peer's urgent byte can never stay pending and re-trigger FD_OOB for ever.
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
    }
    detail::SocketInfo info;
    info.type = type;
    sockets[fd] = info;
    return fd;
}

}  // namespace

namespace detail {

SocketInfo* find_socket(SOCKET s) {
    auto it = sockets.find(s);
    return it == sockets.end() ? nullptr : &it->second;
}

bool started() {
    return startup_count > 0;
}

bool begin_blocking(BlockingCall& call) {
    if (call.socket != INVALID_SOCKET && !blocking_calls.empty()) {
        return fail(WSAEINPROGRESS);
    }
    blocking_calls.push_back(&call);
    return true;
}

void end_blocking(BlockingCall& call) {
    for (auto it = blocking_calls.begin(); it != blocking_calls.end(); ++it) {
        if (*it == &call) {
            blocking_calls.erase(it);
            break;
        }
    }
}

int wait_socket(BlockingCall& call, short events, int timeout_ms) {
    if (call.cancelled) return WSAEINTR;
    bool ready = false;
    plat::watch_fd(call.socket, events, [&ready](int, short) { ready = true; });
    auto done = [&] { return ready || call.cancelled; };
    if (timeout_ms > 0)
        plat::run_until(done, timeout_ms);
    else
        plat::run_until(done);
    // A handler that closed the socket meanwhile also dropped the watch; the number may
    // already belong to a new socket with a watch of its own.
    if (!call.socket_closed) plat::unwatch_fd(call.socket);
    if (call.cancelled) return WSAEINTR;
    return ready ? 0 : WSAETIMEDOUT;
}

}  // namespace detail

namespace {

// The waiting half of a blocking call: the first wait claims the call (one at a time), each
// wait dispatches messages until the socket is ready, and the claim ends with the object.
// wait() returns false, with the error set, when the call may not wait or was cancelled.
class BlockingWait {
  public:
    explicit BlockingWait(SOCKET s) : call_{s} {}
    ~BlockingWait() {
        if (claimed_) detail::end_blocking(call_);
    }
    BlockingWait(const BlockingWait&) = delete;
    BlockingWait& operator=(const BlockingWait&) = delete;

    bool wait(short events, int timeout_ms = 0) {
        if (!claimed_) {
            if (!detail::begin_blocking(call_)) return false;
            claimed_ = true;
        }
        if (int rc = detail::wait_socket(call_, events, timeout_ms); rc != 0) return fail(rc);
        return true;
    }

  private:
    detail::BlockingCall call_;
    bool claimed_ = false;
};

}  // namespace

int startup(std::uint16_t version, WSAData& data) {
    std::uint8_t major = static_cast<std::uint8_t>(version & 0xFF);
    std::uint8_t minor = static_cast<std::uint8_t>(version >> 8);
    if (major < 1 || (major == 1 && minor < 1)) return kWSAVERNOTSUPPORTED;
    data.version = 0x0101;
    data.description = kDescription;
    data.system_status = kSystemStatus;
    ++startup_count;
    return 0;
}

int cleanup() {
    if (startup_count == 0) {
        fail(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    if (--startup_count > 0) return 0;
    for (detail::BlockingCall* call : blocking_calls)
        call->cancelled = true;
    if (!blocking_calls.empty()) plat::wake();
    std::vector<SOCKET> open;
    for (const auto& [s, info] : sockets)
        open.push_back(s);
    for (SOCKET s : open) {
        for (detail::BlockingCall* call : blocking_calls) {
            if (call->socket == s) call->socket_closed = true;
        }
        detail::async_forget(s);
        ::close(s);
    }
    sockets.clear();
    detail::drain_lookup_workers();
    return 0;
}

int last_error() {
    return error_number;
}
void set_last_error(int error) {
    error_number = error;
}

bool is_blocking() {
    return !blocking_calls.empty();
}

bool is_blocking_on(SOCKET s) {
    for (const detail::BlockingCall* call : blocking_calls) {
        if (call->socket == s && s != INVALID_SOCKET) return true;
    }
    return false;
}

int cancel_blocking_call() {
    if (blocking_calls.empty()) {
        fail(kWSAEINVAL);
        return SOCKET_ERROR;
    }
    blocking_calls.back()->cancelled = true;
    plat::wake();
    return 0;
}

SOCKET socket(int family, int type, int protocol) {
    if (startup_count == 0) {
        fail(WSANOTINITIALISED);
        return INVALID_SOCKET;
    }
    if (family != AF_INET_ && family != AF_INET6_) {
        fail(kWSAEAFNOSUPPORT);
        return INVALID_SOCKET;
    }
    if (type != SOCK_STREAM_ && type != SOCK_DGRAM_) {
        fail(kWSAESOCKTNOSUPPORT);
        return INVALID_SOCKET;
    }
    if (protocol != 0 && protocol != IPPROTO_TCP && protocol != IPPROTO_UDP) {
        fail(kWSAEPROTONOSUPPORT);
        return INVALID_SOCKET;
    }
    int posix_type = type == SOCK_STREAM_ ? SOCK_STREAM : SOCK_DGRAM;
    const int posix_family = family == AF_INET6_ ? AF_INET6 : AF_INET;
    int fd = ::socket(posix_family, posix_type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        fail_errno();
        return INVALID_SOCKET;
    }
    return register_socket(fd, type);
}

int connect(SOCKET s, const SockAddrIn& to) {
    detail::SocketInfo* info = checked(s);
    if (!info) return SOCKET_ERROR;
    PosixAddress sa = to_posix(to);
    if (info->async) {
        if (::connect(s, sa.get(), sa.length) == 0) return 0;
        return fail_errno();
    }
    detail::BlockingCall call{s};
    if (!detail::begin_blocking(call)) return SOCKET_ERROR;
    int result = 0;
    if (::connect(s, sa.get(), sa.length) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            result = fail_errno();
        } else if (int rc = detail::wait_socket(call, POLLOUT); rc != 0) {
            fail(rc);
            result = SOCKET_ERROR;
        } else {
            int so_error = 0;
            socklen_t len = sizeof so_error;
            if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) so_error = errno;
            if (so_error != 0) {
                fail(detail::wsa_from_errno(so_error));
                result = SOCKET_ERROR;
            }
        }
    }
    detail::end_blocking(call);
    return result;
}

int bind(SOCKET s, const SockAddrIn& address) {
    detail::SocketInfo* info = checked(s);
    if (!info) return SOCKET_ERROR;
    if (info->type == SOCK_STREAM_) {
        // A restarted server must be able to bind its port while old connections linger
        // in TIME_WAIT; a port that is really in use is still refused.
        int on = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    PosixAddress sa = to_posix(address);
    if (address.family == AF_INET6_) {
        // An IPv6 listener takes IPv6 only: IPv4 has listeners of its own.
        int only = 1;
        ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    }
    if (::bind(s, sa.get(), sa.length) != 0) return fail_errno();
    return 0;
}

int listen(SOCKET s, int backlog) {
    detail::SocketInfo* info = checked(s);
    if (!info) return SOCKET_ERROR;
    if (::listen(s, backlog) != 0) return fail_errno();
    info->listening = true;
    if (info->async) detail::async_after_accept(s);
    return 0;
}

SOCKET accept(SOCKET s, SockAddrIn* peer) {
    detail::SocketInfo* info = checked(s);
    if (!info) return INVALID_SOCKET;
    bool async = info->async;
    SOCKET result = INVALID_SOCKET;
    {
        BlockingWait waiting(s);
        while (true) {
            sockaddr_storage sa{};
            socklen_t len = sizeof sa;
            int fd =
                ::accept4(s, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                if (peer) *peer = from_posix(sa);
                result = register_socket(fd, SOCK_STREAM_);
                break;
            }
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || async) {
                fail_errno();
                break;
            }
            if (!waiting.wait(POLLIN)) break;
        }
    }
    if (async && detail::find_socket(s)) detail::async_after_accept(s);
    return result;
}

int get_sock_name(SOCKET s, SockAddrIn& address) {
    if (!checked(s)) return SOCKET_ERROR;
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return fail_errno();
    address = from_posix(sa);
    return 0;
}

int get_peer_name(SOCKET s, SockAddrIn& address) {
    if (!checked(s)) return SOCKET_ERROR;
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return fail_errno();
    address = from_posix(sa);
    return 0;
}

int send(SOCKET s, const char* data, int length, int flags) {
    detail::SocketInfo* info = checked(s);
    if (!info) return SOCKET_ERROR;
    if (length < 0 || (length > 0 && !data)) {
        fail(kWSAEFAULT);
        return SOCKET_ERROR;
    }
    int posix_flags = MSG_NOSIGNAL | MSG_DONTWAIT | (flags & MSG_OOB);
    if (info->async) {
        ssize_t n = ::send(s, data, static_cast<std::size_t>(length), posix_flags);
        if (n >= 0) return static_cast<int>(n);
        int rc = fail_errno();
        if (error_number == WSAEWOULDBLOCK) detail::async_after_blocked_send(s);
        return rc;
    }
    // A blocking send returns when every byte is handed to the stack, on an error, or when
    // the peer has taken nothing for the socket's send timeout.
    const int timeout_ms = info->send_timeout_ms;
    BlockingWait waiting(s);
    int sent = 0;
    int result = 0;
    while (sent < length) {
        ssize_t n = ::send(s, data + sent, static_cast<std::size_t>(length - sent), posix_flags);
        if (n >= 0) {
            sent += static_cast<int>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            result = fail_errno();
            break;
        }
        if (!waiting.wait(POLLOUT, timeout_ms)) {
            result = SOCKET_ERROR;
            break;
        }
    }
    if (result == SOCKET_ERROR && sent == 0) return SOCKET_ERROR;
    return sent;
}

int set_send_timeout(SOCKET s, int timeout_ms) {
    detail::SocketInfo* info = checked(s);
    if (!info) return SOCKET_ERROR;
    if (timeout_ms < 0) {
        fail(kWSAEINVAL);
        return SOCKET_ERROR;
    }
    info->send_timeout_ms = timeout_ms;
    return 0;
}

int set_no_delay(SOCKET s) {
    detail::SocketInfo* info = checked(s);
    if (!info) return SOCKET_ERROR;
    int on = 1;
    if (::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return fail_errno();
    return 0;
}

int recv(SOCKET s, char* buffer, int length, int flags) {
    detail::SocketInfo* info = checked(s);
    if (!info) return SOCKET_ERROR;
    if (length < 0 || (length > 0 && !buffer)) {
        fail(kWSAEFAULT);
        return SOCKET_ERROR;
    }
    bool async = info->async;
    int posix_flags = MSG_DONTWAIT | (flags & (MSG_OOB | MSG_PEEK));
    int result = SOCKET_ERROR;
    {
        BlockingWait waiting(s);
        while (true) {
            ssize_t n = ::recv(s, buffer, static_cast<std::size_t>(length), posix_flags);
            if (n >= 0) {
                result = static_cast<int>(n);
                break;
            }
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || async) {
                fail_errno();
                break;
            }
            if (!waiting.wait(POLLIN)) break;
        }
    }
    if (async && detail::find_socket(s)) detail::async_after_recv(s);
    return result;
}

int close_socket(SOCKET s) {
    if (!checked(s)) return SOCKET_ERROR;
    for (detail::BlockingCall* call : blocking_calls) {
        if (call->socket == s) {
            if (!call->socket_closed) plat::unwatch_fd(s);
            call->cancelled = true;
            call->socket_closed = true;
            plat::wake();
        }
    }
    detail::async_forget(s);
    sockets.erase(s);
    if (::close(s) != 0 && errno != EINTR) return fail_errno();
    return 0;
}

std::uint16_t(htons)(std::uint16_t v) {
    return ::htons(v);
}
std::uint16_t(ntohs)(std::uint16_t v) {
    return ::ntohs(v);
}

}  // namespace ws
