// Asynchronous socket notifications against real loopback sockets: one message per
// readiness (re-enabled by the call that consumes it), FD_READ again while data remains,
// FD_CLOSE only after the data before it was read, 10054 for a reset connection, FD_OOB for
// urgent data, and calls on an async socket that never wait.
#include <gtest/gtest.h>

#include "tests/platform/winsock_fixture.h"

namespace {

using korvo_test::WinsockTest;

constexpr plat::UINT kAcceptMsg = 1025;
constexpr plat::UINT kEventMsg = 1026;

class AsyncTest : public WinsockTest {
  protected:
    void SetUp() override {
        WinsockTest::SetUp();
        window = socket_window();
        // The server's order: notification asked for before listen.
        l = ws::socket(ws::AF_INET_, ws::SOCK_STREAM_, 6);
        address = ws::SockAddrIn{};
        address.addr = korvo_test::loopback();
        ASSERT_EQ(ws::bind(l, address), 0);
        ASSERT_EQ(ws::async_select(l, window, kAcceptMsg, ws::FD_ACCEPT), 0);
        ASSERT_EQ(ws::listen(l, 128), 0);
        ASSERT_EQ(ws::get_sock_name(l, address), 0);
    }
    // Accepts one client into an async socket with the server's event set.
    ws::SOCKET accept_client(int& client) {
        client = posix_client(address);
        if (!pump_until([&] { return count(ws::FD_ACCEPT) > 0; })) return ws::INVALID_SOCKET;
        notes.clear();
        ws::SOCKET s = ws::accept(l, nullptr);
        if (s != ws::INVALID_SOCKET)
            ws::async_select(s, window, kEventMsg, ws::FD_READ | ws::FD_OOB | ws::FD_CLOSE);
        return s;
    }
    // Lets the loop run a while so that any extra message would have arrived.
    void settle() {
        for (int i = 0; i < 10; ++i)
            plat::pump_once(5);
    }

    plat::HWND window = 0;
    ws::SockAddrIn address;
    ws::SOCKET l = ws::INVALID_SOCKET;
};

TEST_F(AsyncTest, AcceptIsPostedOnceUntilTheAcceptCall) {
    posix_client(address);
    posix_client(address);
    ASSERT_TRUE(pump_until([&] { return count(ws::FD_ACCEPT) > 0; }));
    settle();
    ASSERT_EQ(count(ws::FD_ACCEPT), 1);  // two waiting, one message until accept
    EXPECT_EQ(notes[0].msg, kAcceptMsg);
    EXPECT_EQ(notes[0].socket, l);
    EXPECT_EQ(notes[0].error, 0);
    EXPECT_NE(ws::accept(l, nullptr), ws::INVALID_SOCKET);
    ASSERT_TRUE(pump_until([&] { return count(ws::FD_ACCEPT) == 2; }));
    EXPECT_NE(ws::accept(l, nullptr), ws::INVALID_SOCKET);
    // Nobody left: an async accept fails at once instead of waiting.
    settle();
    EXPECT_EQ(ws::accept(l, nullptr), ws::INVALID_SOCKET);
    EXPECT_EQ(ws::last_error(), ws::WSAEWOULDBLOCK);

    // Events 0 stops the messages; asking again delivers what waits.
    ASSERT_EQ(ws::async_select(l, window, kAcceptMsg, 0), 0);
    notes.clear();
    posix_client(address);
    settle();
    EXPECT_EQ(count(ws::FD_ACCEPT), 0);
    ASSERT_EQ(ws::async_select(l, window, kAcceptMsg, ws::FD_ACCEPT), 0);
    EXPECT_TRUE(pump_until([&] { return count(ws::FD_ACCEPT) == 1; }));
}

TEST_F(AsyncTest, ReadIsRearmedWhileDataRemainsAndCloseComesAfterTheData) {
    int client = -1;
    ws::SOCKET s = accept_client(client);
    ASSERT_NE(s, ws::INVALID_SOCKET);
    char buffer[16];
    EXPECT_EQ(ws::recv(s, buffer, sizeof buffer, 0), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::last_error(), ws::WSAEWOULDBLOCK);

    ASSERT_EQ(::send(client, "HELO x\r\nQUIT\r\n", 14, 0), 14);
    ::shutdown(client, SHUT_WR);  // the peer is done: data, then end of stream
    ASSERT_TRUE(pump_until([&] { return count(ws::FD_READ) == 1; }));
    settle();
    EXPECT_EQ(count(ws::FD_READ), 1);  // no flood while the data waits unread
    EXPECT_EQ(count(ws::FD_CLOSE), 0);
    EXPECT_EQ(notes.back().socket, s);

    std::string got;
    while (count(ws::FD_CLOSE) == 0) {
        int before = static_cast<int>(notes.size());
        int n = ws::recv(s, buffer, 5, 0);  // small reads: data remains each time
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
        ASSERT_TRUE(pump_until([&] { return static_cast<int>(notes.size()) > before; }));
    }
    EXPECT_EQ(got, "HELO x\r\nQUIT\r\n");
    EXPECT_EQ(count(ws::FD_READ), 3);  // 14 bytes in reads of 5
    EXPECT_EQ(notes.back().event, ws::FD_CLOSE);
    EXPECT_EQ(notes.back().error, 0);
    settle();
    EXPECT_EQ(count(ws::FD_CLOSE), 1);
    EXPECT_EQ(ws::recv(s, buffer, sizeof buffer, 0), 0);
    EXPECT_EQ(ws::close_socket(s), 0);
}

TEST_F(AsyncTest, ResetConnectionGivesCloseWith10054) {
    int client = -1;
    ws::SOCKET s = accept_client(client);
    ASSERT_NE(s, ws::INVALID_SOCKET);
    linger abort_on_close{1, 0};
    ::setsockopt(client, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    ::close(client);
    forget_peer(client);
    ASSERT_TRUE(pump_until([&] { return count(ws::FD_CLOSE) == 1; }));
    EXPECT_EQ(notes.back().error, ws::WSAECONNRESET);
    settle();
    EXPECT_EQ(notes.size(), 1u);
}

TEST_F(AsyncTest, UrgentDataGivesOobOnceAndIsReadInline) {
    int client = -1;
    ws::SOCKET s = accept_client(client);
    ASSERT_NE(s, ws::INVALID_SOCKET);
    ASSERT_EQ(::send(client, "ab", 2, 0), 2);
    ASSERT_EQ(::send(client, "!", 1, MSG_OOB), 1);
    ASSERT_TRUE(pump_until([&] { return count(ws::FD_OOB) == 1; }));
    // An ordinary read takes the urgent byte with the rest; nothing is left to report.
    std::string got;
    char buffer[8];
    ASSERT_TRUE(pump_until([&] {
        int n = ws::recv(s, buffer, sizeof buffer, 0);
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
        return got.size() >= 3;
    }));
    EXPECT_EQ(got, "ab!");
    settle();
    notes.clear();
    EXPECT_EQ(ws::recv(s, buffer, sizeof buffer, 0), ws::SOCKET_ERROR);  // re-arms
    settle();
    EXPECT_EQ(count(ws::FD_OOB), 0);
    EXPECT_EQ(count(ws::FD_READ), 0);
}

TEST_F(AsyncTest, SendOnAnAsyncSocketNeverWaits) {
    int client = -1;
    ws::SOCKET s = accept_client(client);
    ASSERT_NE(s, ws::INVALID_SOCKET);
    // The peer reads nothing: sends fill the buffers, then fail with 10035 at once.
    std::string chunk(65536, 'x');
    long total = 0;
    int result = 0;
    for (int i = 0; i < 10000; ++i) {
        result = ws::send(s, chunk.data(), static_cast<int>(chunk.size()), 0);
        if (result <= 0) break;
        total += result;
    }
    EXPECT_EQ(result, ws::SOCKET_ERROR);
    EXPECT_EQ(ws::last_error(), ws::WSAEWOULDBLOCK);
    EXPECT_GT(total, 0);
}

}  // namespace
