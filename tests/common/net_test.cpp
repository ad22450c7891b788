// The shared network layer: the fixed error texts, connecting to a named service (service
// numbers, default ports, bracketed literals, "UDP" versus "udp", every failure line),
// sending a whole buffer, and closing with a blocking call in progress.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tests/common/net_fixture.h"

namespace {

using korvo_test::NetTest;

TEST(WinsockErrorText, TableTextsAndTheSharedBufferForOthers) {
    struct Case {
        int number;
        const char* text;
    };
    const Case cases[] = {
        {10004, "Blocking call cancelled"},
        {10035, "socket marked as non-blocking and SO_LINGER set not 0"},
        {10061, "connection refused"},
        {10093, "WSA Startup not initialized"},
        {11001, "Authoritive: Host not found"},
        {11004, "Valid name, no data record for type"},
        {10062, "error 10062"},
        {0, "error 0"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(korvo::winsock_error_text(c.number), c.text);

    const char* first = korvo::winsock_error_text(12345);
    EXPECT_STREQ(first, "error 12345");
    korvo::winsock_error_text(54321);
    EXPECT_STREQ(first, "error 54321");  // one shared buffer, overwritten
    std::string own;
    EXPECT_STREQ(korvo::winsock_error_text(777, &own), "error 777");
    EXPECT_EQ(own, "error 777");
    EXPECT_STREQ(korvo::winsock_error_text(10054, &own), "connection reset");
    EXPECT_STREQ(first, "error 54321");  // a caller's buffer leaves the shared one alone
}

class ConnectTest : public NetTest {
  protected:
    void SetUp() override {
        NetTest::SetUp();
        listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = ::htonl(0x7F000002);  // 127.0.0.2
        socklen_t len = sizeof sa;
        ASSERT_EQ(::bind(listen_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        ASSERT_EQ(::listen(listen_fd, 16), 0);
        ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
        tree.hosts({"127.0.0.2 remote.test"});
        tree.smtp_port(port);
        new_log();
    }
    void TearDown() override {
        ::close(listen_fd);
        NetTest::TearDown();
    }
    int listen_fd = -1;
    int port = 0;
};

TEST_F(ConnectTest, ServiceHostAndProtocolFormsThatConnect) {
    const std::string digits = std::to_string(port);
    struct Case {
        std::string host, service, protocol;
    };
    const Case cases[] = {
        {"remote.test", "SMTP", "tcp"},        // the SERVICES entry, name without case
        {"REMOTE.TEST", digits, "TCP"},        // digits are the port itself
        {"[127.0.0.2]", digits, "tcp"},        // bracketed literal
        {"[127.0.0.2", digits, "tcp"},         // no closing bracket: the rest is converted
        {"127.0.0.2", digits + "xyz", "tcp"},  // atoi of the name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host + " " + c.service + " " + c.protocol);
        ws::SOCKET s = korvo::net_connect_service(c.host, c.service, c.protocol);
        ASSERT_NE(s, ws::INVALID_SOCKET);
        EXPECT_EQ(new_log().find("Connected to 127.0.0.2 port " + digits) != std::string::npos,
                  true);
        int type = 0;
        socklen_t len = sizeof type;
        ::getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &len);
        EXPECT_EQ(type, SOCK_STREAM);
        EXPECT_EQ(korvo::net_close(main, s), ws::INVALID_SOCKET);
    }
    // Only "udp" in lower case makes a datagram socket.
    ws::SOCKET udp = korvo::net_connect_service("remote.test", digits, "udp");
    ASSERT_NE(udp, ws::INVALID_SOCKET);
    int type = 0;
    socklen_t len = sizeof type;
    ::getsockopt(udp, SOL_SOCKET, SO_TYPE, &type, &len);
    EXPECT_EQ(type, SOCK_DGRAM);
    korvo::net_close(main, udp);
}

TEST_F(ConnectTest, FailuresAreLoggedAndGiveMinusOne) {
    const std::string digits = std::to_string(port);
    // A port nothing listens on: bound, never listening.
    int bound = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = ::htonl(0x7F000002);
    socklen_t sl = sizeof sa;
    ::bind(bound, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::getsockname(bound, reinterpret_cast<sockaddr*>(&sa), &sl);
    const std::string closed_port = std::to_string(ntohs(sa.sin_port));

    struct Case {
        std::string host, service, protocol, line;
    };
    const Case cases[] = {
        {"nowhere.test", digits, "tcp", "can't get \"nowhere.test\" host entry"},
        {"[no.such]", digits, "tcp", "can't get \"no.such\" host entry"},
        {"remote.test", "nosuchservice", "tcp", "can't get \"nosuchservice\" service entry"},
        {"remote.test", digits, "xyz", "can't get \"xyz\" protocol entry"},
        // "UDP" in capitals asks for a stream socket with protocol 17.
        {"remote.test", digits, "UDP", "can't create socket: specified protocol not supported"},
        {"remote.test", closed_port, "tcp", "can't connect: connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(korvo::net_connect_service(c.host, c.service, c.protocol), ws::INVALID_SOCKET);
        std::string log = new_log();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(log.find("Connected"), std::string::npos);
    }
    ::close(bound);
}

TEST_F(ConnectTest, DefaultPortTableWhenNoDatabaseKnowsTheService) {
    // The stack's SERVICES has no smtp line: port 25, from the system's file or the default
    // table, whatever the case of the name; a name the stack's file has wins.
    korvo_test::write_file(tree.windir() + "/SERVICES", "pop3 1110/tcp\n");
    const char* names[] = {"SMTP", "smtp"};
    for (const char* name : names) {
        korvo::net_connect_service("127.0.0.9", name, "tcp");
        EXPECT_EQ(ntohs(korvo::net_remote_address.port), 25);
        EXPECT_EQ(korvo::net_remote_address.addr, ::htonl(0x7F000009));
    }
    korvo::net_connect_service("127.0.0.9", "POP3", "tcp");
    EXPECT_EQ(ntohs(korvo::net_remote_address.port), 1110);
}

TEST_F(ConnectTest, SendPushesTheWholeBufferAndLogsAFailure) {
    ws::SOCKET s = korvo::net_connect_service("remote.test", "smtp", "tcp");
    ASSERT_NE(s, ws::INVALID_SOCKET);
    int peer = ::accept(listen_fd, nullptr, nullptr);
    // On an async socket a full buffer is retried until every byte has gone.
    ASSERT_EQ(ws::async_select(s, main, plat::WM_USER + 2, ws::FD_READ), 0);
    std::string big(4 * 1024 * 1024, 'a');
    std::size_t drained = 0;
    std::thread reader([&] {
        std::vector<char> chunk(8192);
        while (drained < big.size()) {
            ssize_t n = ::recv(peer, chunk.data(), chunk.size(), 0);
            if (n <= 0) break;
            drained += static_cast<std::size_t>(n);
        }
    });
    EXPECT_EQ(korvo::net_send(s, big.data(), static_cast<int>(big.size())),
              static_cast<int>(big.size()));
    reader.join();
    EXPECT_EQ(drained, big.size());

    // A reset connection: the unsent text and the error are logged.
    linger abort_on_close{1, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
    ::close(peer);
    new_log();
    int result = 0;
    for (int i = 0; i < 100 && result >= 0; ++i) {
        plat::pump_once(5);
        result = korvo::net_send(s, "QUIT\r\n", 6);
    }
    EXPECT_EQ(result, ws::SOCKET_ERROR);
    EXPECT_NE(new_log().find("[E] didn't send \"QUIT\": connection reset"), std::string::npos);
    korvo::net_close(main, s);
}

TEST_F(ConnectTest, SendToAPeerThatStopsReadingTimesOut) {
    // The peer accepts and never reads: once the buffers are full the send must end, on a
    // blocking socket as on an asynchronous one, instead of holding the program for ever.
    korvo::set_send_stall_limit(200);
    const std::string big(64 * 1024 * 1024, 'a');
    for (bool async : {false, true}) {
        ws::SOCKET s = korvo::net_connect_service("remote.test", "smtp", "tcp");
        ASSERT_NE(s, ws::INVALID_SOCKET);
        int peer = ::accept(listen_fd, nullptr, nullptr);
        if (async) {
            ASSERT_EQ(ws::async_select(s, main, plat::WM_USER + 2, ws::FD_READ), 0);
        }
        new_log();
        EXPECT_EQ(korvo::net_send(s, big.data(), static_cast<int>(big.size())), ws::SOCKET_ERROR)
            << (async ? "async" : "blocking");
        std::string log = new_log();
        EXPECT_NE(log.find("[E] didn't send \"aaaa"), std::string::npos) << log;
        EXPECT_NE(log.find("\": connection timed out\r\n"), std::string::npos) << log;
        korvo::net_close(main, s);
        ::close(peer);
    }
    korvo::set_send_stall_limit(0);
}

TEST_F(ConnectTest, CloseCancelsTheBlockingCallOnItsSocket) {
    EXPECT_EQ(korvo::net_close(main, ws::INVALID_SOCKET), ws::INVALID_SOCKET);
    EXPECT_EQ(new_log(), "");

    ws::SOCKET s = korvo::net_connect_service("remote.test", "smtp", "tcp");
    ASSERT_NE(s, ws::INVALID_SOCKET);
    bool closed = false;
    on_timer = [&] {
        plat::kill_timer(main, 20);
        EXPECT_EQ(korvo::net_close(main, s), ws::INVALID_SOCKET);
        closed = true;
    };
    plat::set_timer(main, 20, 20);
    char buffer[8];
    EXPECT_EQ(ws::recv(s, buffer, sizeof buffer, 0), ws::SOCKET_ERROR);
    EXPECT_EQ(ws::last_error(), ws::WSAEINTR);
    EXPECT_TRUE(closed);
    std::string log = new_log();
    std::string tag = "[" + std::to_string(s) + "] ";
    std::size_t cancel = log.find(tag + "cancelling blocking call on close");
    std::size_t close = log.find(tag + "closing socket (0)");
    EXPECT_NE(cancel, std::string::npos) << log;
    EXPECT_NE(close, std::string::npos) << log;
    EXPECT_LT(cancel, close);
}

}  // namespace
