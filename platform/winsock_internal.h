// Internal joints of the WinSock layer: the socket registry that winsock.cpp keeps, the
// blocking-call machinery shared with the name lookups (winsock_names.cpp), and the hooks
// by which the socket calls re-arm asynchronous notifications (winsock_async.cpp).
// Loop thread only. Not for use outside platform/.
#pragma once

#include <poll.h>

#include "platform/types.h"
#include "platform/winsock.h"

namespace ws::detail {

// What the layer knows of one open socket.
struct SocketInfo {
    int type = SOCK_STREAM_;
    bool listening = false;
    // async_select state: the program sees a non-blocking socket once it was asked for.
    bool async = false;
    plat::HWND hwnd = 0;
    plat::UINT msg = 0;
    long events = 0;
    // An event is posted once, then waits for the call that re-enables it (recv for FD_READ
    // and FD_OOB, accept for FD_ACCEPT, a send that would block for FD_WRITE).
    bool read_armed = false;
    bool oob_armed = false;
    bool accept_armed = false;
    bool write_armed = false;
    bool closed_seen = false;  // end of stream or error reported: nothing more to watch
    bool paused = false;       // a hang-up poll keeps showing waits for a re-enabling call
    short watched = 0;         // poll events currently asked of the event loop
    int send_timeout_ms = 0;   // a blocking send gives up after this long without room; 0 never
};

SocketInfo* find_socket(SOCKET s);
bool started();

// Re-arming after the calls that re-enable events; each recomputes the watch.
void async_after_recv(SOCKET s);
void async_after_accept(SOCKET s);
void async_after_blocked_send(SOCKET s);
// The socket is being closed: stop watching it.
void async_forget(SOCKET s);

// One blocking call in progress. Socket calls are exclusive; name lookups may nest inside
// another call (each waits for its own answer), so one session's lookup in the server never
// makes another session's lookup fail.
struct BlockingCall {
    SOCKET socket = INVALID_SOCKET;  // INVALID_SOCKET for a name lookup
    bool cancelled = false;
    bool socket_closed = false;
};
// Pushes the call; false (10036 set) when a socket call meets another call in progress.
bool begin_blocking(BlockingCall& call);
void end_blocking(BlockingCall& call);
// Waits, dispatching the program's messages, until the socket reports one of the events or
// the call is cancelled. Returns 0, or WSAEINTR when cancelled. With timeout_ms above 0 the
// wait ends after that long with WSAETIMEDOUT (10060).
int wait_socket(BlockingCall& call, short events, int timeout_ms = 0);

// Waits (a few seconds at most) until no lookup worker thread runs any more.
void drain_lookup_workers();

}  // namespace ws::detail
