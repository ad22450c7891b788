// Fixture of the WinSock layer tests: a clean event layer with the socket library started,
// a recording window, and plain POSIX sockets for the peer side on loopback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "platform/winsock.h"
#include "tests/platform/event_fixture.h"

namespace korvo_test {

inline std::uint32_t loopback(int last = 1) {
    return ::htonl(0x7F000000u | last);
}

class WinsockTest : public EventTest {
  protected:
    void SetUp() override {
        EventTest::SetUp();
        ws::WSAData data;
        ASSERT_EQ(ws::startup(0x0101, data), 0);
    }
    void TearDown() override {
        ws::cleanup();
        for (int fd : peers_)
            ::close(fd);
        EventTest::TearDown();
    }

    // A listening WinSock socket on 127.0.0.<last>, any free port; address filled.
    ws::SOCKET listener(ws::SockAddrIn& address, int last = 1) {
        ws::SOCKET s = ws::socket(ws::AF_INET_, ws::SOCK_STREAM_, 0);
        address = ws::SockAddrIn{};
        address.addr = loopback(last);
        if (s == ws::INVALID_SOCKET || ws::bind(s, address) != 0 || ws::listen(s, 8) != 0 ||
            ws::get_sock_name(s, address) != 0)
            return ws::INVALID_SOCKET;
        return s;
    }

    // A plain POSIX peer: a blocking client connected to the address (closed at the end).
    int posix_client(const ws::SockAddrIn& to) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = to.port;
        sa.sin_addr.s_addr = to.addr;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
            ::close(fd);
            return -1;
        }
        peers_.push_back(fd);
        return fd;
    }
    // A plain POSIX listener on 127.0.0.1 (closed at the end); address filled.
    int posix_listener(ws::SockAddrIn& address) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = loopback();
        socklen_t len = sizeof sa;
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(fd, 8);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        address = ws::SockAddrIn{};
        address.port = sa.sin_port;
        address.addr = sa.sin_addr.s_addr;
        peers_.push_back(fd);
        return fd;
    }
    void forget_peer(int fd) { std::erase(peers_, fd); }

    // Runs the loop until the predicate holds; false at the deadline.
    static bool pump_until(const std::function<bool()>& done,
                           std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        auto end = std::chrono::steady_clock::now() + deadline;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            plat::pump_once(20);
        }
        return true;
    }

    // A window that records the socket messages it gets (message, socket, event, error).
    struct Note {
        plat::UINT msg;
        ws::SOCKET socket;
        int event;
        int error;
    };
    plat::HWND socket_window() {
        plat::WindowSpec desc;
        desc.class_name = "WSTEST";
        desc.proc = [this](plat::HWND h, plat::UINT m, plat::WPARAM wp,
                           plat::LPARAM lp) -> plat::LRESULT {
            if (m >= plat::WM_USER)
                notes.push_back(
                    {m, static_cast<ws::SOCKET>(wp), plat::loword(lp), plat::hiword(lp)});
            return plat::def_window_proc(h, m, wp, lp);
        };
        return plat::create_window(desc);
    }
    int count(int event) const {
        int n = 0;
        for (const Note& note : notes)
            n += note.event == event;
        return n;
    }

    std::vector<Note> notes;
    std::vector<int> peers_;
};

}  // namespace korvo_test
