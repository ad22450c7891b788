// async_select: socket readiness as window messages, as WSAAsyncSelect delivered it.
// wParam is the socket, lParam the event in its low word and a WinSock error in its high
// word. Each event is posted once and re-enabled by the call that consumes it (recv for
// FD_READ and FD_OOB, accept for FD_ACCEPT, a send that would block for FD_WRITE), so a
// socket with unread data gets one FD_READ per recv, never a flood. FD_CLOSE comes once, after
// the data before the end of the stream has been read; an aborted or reset connection gives
// FD_CLOSE with 10053 or 10054. Loop thread only.
#include <sys/socket.h>

#include <cerrno>

#include "platform/event.h"
#include "platform/winsock.h"
#include "platform/winsock_internal.h"
#include "platform/ws_errno.h"

namespace ws {
namespace {

void post_event(SOCKET s, const detail::SocketInfo& info, long event, int error) {
    plat::post_message(
        info.hwnd, info.msg, static_cast<plat::WPARAM>(s),
        plat::make_lparam(static_cast<std::uint16_t>(event), static_cast<std::uint16_t>(error)));
}

// The poll events that the socket's armed notifications need right now.
short wanted_events(const detail::SocketInfo& info) {
    if (!info.async || info.events == 0 || info.closed_seen || info.paused) return 0;
    short want = 0;
    if (info.listening) {
        if ((info.events & FD_ACCEPT) && info.accept_armed) want |= POLLIN;
        return want;
    }
    // Readable data, the end of the stream and errors all show as POLLIN; while an FD_READ
    // waits for its recv, the end of the stream is left until that data has been read.
    if (info.events & FD_READ) {
        if (info.read_armed) want |= POLLIN;
    } else if (info.events & FD_CLOSE) {
        want |= POLLRDHUP;
    }
    if ((info.events & FD_OOB) && info.oob_armed) want |= POLLPRI;
    if ((info.events & FD_WRITE) && info.write_armed) want |= POLLOUT;
    return want;
}

void on_ready(int fd, short revents);

void update_watch(SOCKET s, detail::SocketInfo& info) {
    short want = wanted_events(info);
    if (want == info.watched) return;
    if (want == 0) {
        plat::unwatch_fd(s);
    } else {
        plat::watch_fd(s, want, on_ready);
    }
    info.watched = want;
}

constexpr int kNothingWaiting = 2;

// What the input side shows: data waiting (1), end of stream (0), an error (-1, error set),
// or nothing after all (kNothingWaiting).
int peek_input(SOCKET s, int& error) {
    char byte;
    while (true) {
        ssize_t n = ::recv(s, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n >= 0) return n > 0 ? 1 : 0;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return kNothingWaiting;
        error = detail::wsa_from_errno(errno);
        if (errno == ETIMEDOUT || errno == EPIPE) error = WSAECONNABORTED;
        return -1;
    }
}

void on_ready(int fd, short revents) {
    detail::SocketInfo* info = detail::find_socket(fd);
    if (!info || !info->async) return;
    bool posted = false;
    auto post = [&](long event, int error) {
        post_event(fd, *info, event, error);
        posted = true;
    };
    if (info->listening) {
        if ((revents & (POLLIN | POLLERR | POLLHUP)) && info->accept_armed) {
            info->accept_armed = false;
            post(FD_ACCEPT, 0);
        }
    } else {
        if ((revents & POLLPRI) && info->oob_armed) {
            info->oob_armed = false;
            post(FD_OOB, 0);
        }
        if (revents & (POLLIN | POLLRDHUP | POLLERR | POLLHUP)) {
            int error = 0;
            int state = peek_input(fd, error);
            bool reads = (info->events & FD_READ) != 0;
            if (state == 1 && reads && info->read_armed) {
                info->read_armed = false;
                post(FD_READ, 0);
            } else if ((state == 1 && !reads && (revents & (POLLRDHUP | POLLHUP))) || state == 0 ||
                       state == -1) {
                // End of stream (for a program that reads, only once its data is read) or
                // a broken connection: reported once, then nothing more is watched.
                info->closed_seen = true;
                if (info->events & FD_CLOSE) post(FD_CLOSE, state == -1 ? error : 0);
            }
        }
        if ((revents & POLLOUT) && info->write_armed) {
            info->write_armed = false;
            post(FD_WRITE, 0);
        }
    }
    // A hang-up or error that poll keeps reporting while the event that would show it waits
    // for its re-enabling call: pause the watch until that call, instead of spinning.
    if (!posted && (revents & (POLLERR | POLLHUP | POLLNVAL))) info->paused = true;
    update_watch(fd, *info);
}

}  // namespace

namespace detail {

void async_after_recv(SOCKET s) {
    SocketInfo* info = find_socket(s);
    if (!info || !info->async) return;
    info->paused = false;
    info->read_armed = true;
    info->oob_armed = true;
    update_watch(s, *info);
}

void async_after_accept(SOCKET s) {
    SocketInfo* info = find_socket(s);
    if (!info || !info->async) return;
    info->paused = false;
    info->accept_armed = true;
    update_watch(s, *info);
}

void async_after_blocked_send(SOCKET s) {
    SocketInfo* info = find_socket(s);
    if (!info || !info->async) return;
    info->paused = false;
    info->write_armed = true;
    update_watch(s, *info);
}

void async_forget(SOCKET s) {
    SocketInfo* info = find_socket(s);
    if (!info) return;
    if (info->watched != 0) plat::unwatch_fd(s);
    info->watched = 0;
    info->events = 0;
}

}  // namespace detail

int async_select(SOCKET s, plat::HWND hwnd, plat::UINT msg, long events) {
    if (!detail::started()) {
        set_last_error(WSANOTINITIALISED);
        return SOCKET_ERROR;
    }
    detail::SocketInfo* info = detail::find_socket(s);
    if (!info) {
        set_last_error(10038);
        return SOCKET_ERROR;
    }
    if (events != 0 && !plat::is_window(hwnd)) {
        set_last_error(10022);
        return SOCKET_ERROR;
    }
    // Once asked for, the socket stays non-blocking for the program, even after events 0.
    info->async = true;
    info->hwnd = hwnd;
    info->msg = msg;
    info->events = events;
    info->read_armed = info->oob_armed = info->accept_armed = info->write_armed = true;
    info->paused = false;
    update_watch(s, *info);
    return 0;
}

}  // namespace ws
