// Blocking calls of the WinSock layer against real loopback sockets: they keep dispatching
// the program's messages while they wait, a timer that cancels makes them fail with 10004,
// a second socket call meanwhile fails with 10036 while a name lookup may nest, closing the
// socket ends the wait, and errors come back as WinSock numbers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/platform/winsock_fixture.h"

namespace {

using korvo_test::WinsockTest;

constexpr plat::UINT kTimerId = 20;
constexpr plat::UINT kPing = plat::WM_USER + 7;

class BlockingTest : public WinsockTest {
  protected:
    // A blocking WinSock client connected to a POSIX listener; peer is the accepted end.
    ws::SOCKET connected_pair(int& peer) {
        ws::SockAddrIn address;
        int listen_fd = posix_listener(address);
        ws::SOCKET s = ws::socket(ws::AF_INET_, ws::SOCK_STREAM_, 6);
        if (s == ws::INVALID_SOCKET || ws::connect(s, address) != 0) return ws::INVALID_SOCKET;
        peer = ::accept(listen_fd, nullptr, nullptr);
        peers_.push_back(peer);
        return s;
    }

    // A window whose timer runs the action once, after a posted message was seen.
    plat::HWND timer_window(std::function<void()> action) {
        plat::WindowSpec desc;
        desc.class_name = "BLOCKWND";
        desc.proc = [this, action](plat::HWND h, plat::UINT m, plat::WPARAM wp,
                                   plat::LPARAM lp) -> plat::LRESULT {
            if (m == kPing) pinged = true;
            if (m == plat::WM_TIMER && wp == kTimerId) {
                plat::kill_timer(h, kTimerId);
                blocking_in_timer = ws::is_blocking();
                action();
            }
            return plat::def_window_proc(h, m, wp, lp);
        };
        plat::HWND w = plat::create_window(desc);
        plat::post_message(w, kPing, 0, 0);
        plat::set_timer(w, kTimerId, 30);
        return w;
    }

    bool pinged = false;
    bool blocking_in_timer = false;
};

TEST_F(BlockingTest, TimerThatCancelsEndsRecvWith10004AfterDispatchingMessages) {
    int peer = -1;
    ws::SOCKET s = connected_pair(peer);
    ASSERT_NE(s, ws::INVALID_SOCKET);
    timer_window([] { EXPECT_EQ(ws::cancel_blocking_call(), 0); });

    char buffer[16];
    EXPECT_EQ(ws::recv(s, buffer, sizeof buffer, 0), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::last_error(), ws::WSAEINTR);
    EXPECT_TRUE(pinged);  // the posted message was dispatched during the wait
    EXPECT_TRUE(blocking_in_timer);
    EXPECT_FALSE(ws::is_blocking());
    // Nothing to cancel any more.
    EXPECT_EQ(ws::cancel_blocking_call(), ws::SOCKET_ERROR);
}

TEST_F(BlockingTest, SecondSocketCallFailsWhileNameLookupNests) {
    int peer = -1;
    ws::SOCKET s = connected_pair(peer);
    ASSERT_NE(s, ws::INVALID_SOCKET);
    int other_peer = -1;
    ws::SOCKET other = connected_pair(other_peer);
    int nested_recv = 0, nested_error = 0;
    bool nested_lookup = false;
    timer_window([&] {
        char byte;
        nested_recv = ws::recv(other, &byte, 1, 0);
        nested_error = ws::last_error();
        nested_lookup = ws::get_host_by_name("localhost").has_value();
        // The wait goes on after the nested calls; the peer's data ends it.
        ASSERT_EQ(::send(peer, "hello", 5, 0), 5);
    });

    char buffer[16] = {};
    EXPECT_EQ(ws::recv(s, buffer, sizeof buffer, 0), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(nested_recv, ws::SOCKET_ERROR);
    EXPECT_EQ(nested_error, ws::WSAEINPROGRESS);
    EXPECT_TRUE(nested_lookup);
}

TEST_F(BlockingTest, ClosingTheSocketFromAHandlerEndsItsWait) {
    int peer = -1;
    ws::SOCKET s = connected_pair(peer);
    ASSERT_NE(s, ws::INVALID_SOCKET);
    timer_window([&] {
        EXPECT_TRUE(ws::is_blocking_on(s));
        EXPECT_EQ(ws::close_socket(s), 0);
    });
    char buffer[4];
    EXPECT_EQ(ws::recv(s, buffer, sizeof buffer, 0), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::last_error(), ws::WSAEINTR);
    EXPECT_EQ(ws::close_socket(s), ws::SOCKET_ERROR);  // already gone
    EXPECT_EQ(ws::last_error(), 10038);
}

TEST_F(BlockingTest, LargeSendAndRecvCompleteAcrossManyWaits) {
    int peer = -1;
    ws::SOCKET s = connected_pair(peer);
    ASSERT_NE(s, ws::INVALID_SOCKET);
    const std::string payload = [] {
        std::string p(8 * 1024 * 1024, '\0');
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] = static_cast<char>(i * 7 + i / 4096);
        return p;
    }();
    // The peer takes the whole payload, then sends it back: both directions must wait.
    std::string peer_got;
    std::thread echo([&] {
        std::vector<char> chunk(65536);
        while (peer_got.size() < payload.size()) {
            ssize_t got = ::recv(peer, chunk.data(), chunk.size(), 0);
            if (got <= 0) return;
            peer_got.append(chunk.data(), static_cast<std::size_t>(got));
        }
        std::size_t off = 0;
        while (off < payload.size()) {
            ssize_t put = ::send(peer, payload.data() + off, payload.size() - off, MSG_NOSIGNAL);
            if (put <= 0) return;
            off += static_cast<std::size_t>(put);
        }
    });
    EXPECT_EQ(ws::send(s, payload.data(), static_cast<int>(payload.size()), 0),
              static_cast<int>(payload.size()));
    std::string received;
    std::vector<char> buffer(100000);
    while (received.size() < payload.size()) {
        int got = ws::recv(s, buffer.data(), static_cast<int>(buffer.size()), 0);
        if (got <= 0) break;
        received.append(buffer.data(), static_cast<std::size_t>(got));
    }
    echo.join();
    EXPECT_TRUE(peer_got == payload);
    EXPECT_TRUE(received == payload);
}

TEST_F(BlockingTest, ErrorsAreWinSockNumbers) {
    // A port that is bound but not listening refuses connections.
    int bound = ::socket(AF_INET, SOCK_STREAM, 0);
    peers_.push_back(bound);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = korvo_test::loopback();
    socklen_t len = sizeof sa;
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ::getsockname(bound, reinterpret_cast<sockaddr*>(&sa), &len);
    ws::SockAddrIn to;
    to.port = sa.sin_port;
    to.addr = sa.sin_addr.s_addr;
    ws::SOCKET s = ws::socket(ws::AF_INET_, ws::SOCK_STREAM_, 0);
    EXPECT_EQ(ws::connect(s, to), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::last_error(), 10061);

    // Binding the port of a live listener.
    ws::SockAddrIn address;
    ASSERT_NE(listener(address), ws::INVALID_SOCKET);
    ws::SOCKET second = ws::socket(ws::AF_INET_, ws::SOCK_STREAM_, 0);
    EXPECT_EQ(ws::bind(second, address), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::last_error(), 10048);

    EXPECT_EQ(ws::socket(99, ws::SOCK_STREAM_, 0), ws::INVALID_SOCKET);  // no such family
    EXPECT_EQ(ws::last_error(), 10047);
    EXPECT_EQ(ws::socket(ws::AF_INET_, ws::SOCK_STREAM_, 17), ws::INVALID_SOCKET);
    EXPECT_EQ(ws::last_error(), 10043);
    char byte;
    EXPECT_EQ(ws::recv(9999, &byte, 1, 0), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::last_error(), 10038);

    // After the last cleanup every call says the library is not started.
    ws::cleanup();
    EXPECT_EQ(ws::socket(ws::AF_INET_, ws::SOCK_STREAM_, 0), ws::INVALID_SOCKET);
    EXPECT_EQ(ws::last_error(), ws::WSANOTINITIALISED);
    EXPECT_FALSE(ws::get_host_by_name("localhost"));
    EXPECT_EQ(ws::last_error(), ws::WSANOTINITIALISED);
    ws::WSAData data;
    ASSERT_EQ(ws::startup(0x0101, data), 0);
    EXPECT_EQ(ws::startup(0x0001, data), 10092);
}

TEST_F(BlockingTest, BlockingAcceptWaitsForTheClient) {
    ws::SockAddrIn address;
    ws::SOCKET l = listener(address, 2);  // a second loopback address
    ASSERT_NE(l, ws::INVALID_SOCKET);
    std::atomic<bool> connected{false};
    std::thread client([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = address.port;
        sa.sin_addr.s_addr = address.addr;
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        ::send(fd, "x", 1, 0);
        ::close(fd);
    });
    ws::SockAddrIn peer;
    ws::SOCKET s = ws::accept(l, &peer);
    client.join();
    ASSERT_NE(s, ws::INVALID_SOCKET);
    EXPECT_TRUE(connected);
    EXPECT_EQ(peer.family, ws::AF_INET_);
    EXPECT_NE(peer.port, 0);
    char buffer[4];
    EXPECT_EQ(ws::recv(s, buffer, sizeof buffer, 0), 1);
    EXPECT_EQ(ws::recv(s, buffer, sizeof buffer, 0), 0);  // orderly close
}

}  // namespace
