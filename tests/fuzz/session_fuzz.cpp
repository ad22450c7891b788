// One SMTP connection to the real korvod, in this process: its listener, connection table,
// line assembly, interpreter, recipient decision and spool writer on the shared temporary
// tree, over loopback. The input is what the client sends, in packets separated by 0xFF
// bytes; after the last the client closes its side and reads to the end. Properties: every
// reply is one well-formed line ("ddd text" or "ddd-text", ended by CR LF, no other CR or LF
// in it, at most 512 characters); the session ends once the client has closed; and after it
// no lock is held, no lock file is left and the slot is free again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/event.h"
#include "server/listeners.h"
#include "server/program.h"
#include "server/state.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr int kSessionDeadlineMs = 10000;
constexpr int kConnectTries = 50;
constexpr int kConnectRetryMs = 20;
constexpr std::size_t kReplyLineLimit = 512;
constexpr std::uintmax_t kLogKeep = 1 << 20;

int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

int port = 0;

void start_server() {
    if (port != 0) return;
    korvo_test::MailTree& tree = korvo_fuzz::tree("SMD");
    port = free_port();
    tree.ini("_SMTP", "PORT", std::to_string(port).c_str());
    tree.ini("_SMTP", "LISTEN", "127.0.0.1");
    tree.ini("_SMTP", "QUEUEMAIL", "2");  // no agent is ever started
    tree.ini("_SMTP", "DIRECT", "0");
    tree.alias("postmaster", "alice");
    tree.list("staff", {"alice", "Bob Example <bob>", "<carol@remote.test>"});
    ::setenv("KORVO_HOSTNAME", "korvo.test", 1);
    if (korvo::server::start()) korvo_fuzz::fail("korvod starts", "");
    // No queue run either: the minute timer would start the agent.
    plat::kill_timer(korvo::server::server_state.main_window, korvo::server::kQueueTimerId);
    const bool listening = plat::run_until([] { return korvo::server::listening(); }, 5000);
    if (!listening) korvo_fuzz::fail("korvod listens", "");
}

// Reads what the server sent so far; false once the server closed the connection.
bool read_some(int fd, std::string& received) {
    char buffer[4096];
    while (true) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            received.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return false;
        return errno == EAGAIN || errno == EWOULDBLOCK ? true : false;
    }
}

void check_replies(const std::string& received, std::string_view input) {
    const std::string shown = std::string(input.substr(0, 300));
    std::size_t start = 0;
    while (start < received.size()) {
        const std::size_t lf = received.find('\n', start);
        FUZZ_CHECK(lf != std::string::npos, "unended reply after: " + shown);
        const std::string line = received.substr(start, lf + 1 - start);
        start = lf + 1;
        const bool shape = line.size() >= 6 && line[0] >= '2' && line[0] <= '5' &&
                           std::isdigit(static_cast<unsigned char>(line[1])) &&
                           std::isdigit(static_cast<unsigned char>(line[2])) &&
                           (line[3] == ' ' || line[3] == '-') &&
                           line.compare(line.size() - 2, 2, "\r\n") == 0 &&
                           line.find('\r') == line.size() - 2 && line.size() <= kReplyLineLimit;
        FUZZ_CHECK(shape, line + " after: " + shown);
    }
}

void clean_spool(const korvo_test::MailTree& tree) {
    for (const auto& entry : std::filesystem::directory_iterator(tree.spool())) {
        const std::string name = entry.path().filename();
        if (name == "SYSLOG.TXT") {
            std::error_code error;
            if (std::filesystem::file_size(entry.path(), error) > kLogKeep)
                korvo_test::write_file(entry.path(), "");
        } else if (name[0] != '_' && entry.is_regular_file()) {
            std::filesystem::remove(entry.path());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    start_server();
    korvo_test::MailTree& tree = korvo_fuzz::tree("SMD");
    const std::string_view input = korvo_fuzz::text(data, size);
    using korvo::server::server_state;

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int connected = -1;
    for (int tries = 0; connected != 0 && tries < kConnectTries; ++tries) {
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        if (connected != 0) plat::pump_once(kConnectRetryMs);
    }
    FUZZ_CHECK(connected == 0, std::string("connect: ") + std::strerror(errno));
    // Closed with a reset once the session is over, so a long run leaves no TIME_WAIT
    // connections behind to use up the loopback ports.
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);

    std::string received;
    bool open = true;
    std::string_view rest = input;
    while (true) {
        const std::size_t cut = rest.find('\xFF');
        std::string_view packet = rest.substr(0, cut);
        while (!packet.empty()) {
            const ssize_t n = ::send(fd, packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) packet.remove_prefix(static_cast<std::size_t>(n));
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;  // closed by korvod
            plat::pump_once(n > 0 ? 0 : 10);
            open = open && read_some(fd, received);
        }
        // Each packet is taken before the next arrives.
        while (plat::pump_once(0)) {
        }
        open = open && read_some(fd, received);
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    ::shutdown(fd, SHUT_WR);
    const bool ended = !open || plat::run_until([&] { return !(open = read_some(fd, received)); },
                                                kSessionDeadlineMs);
    ::close(fd);
    FUZZ_CHECK(ended, "the session did not end after: " + std::string(input.substr(0, 300)));
    check_replies(received, input);
    plat::run_until([] { return server_state.connection_count == 0; }, kSessionDeadlineMs);
    FUZZ_CHECK(server_state.connection_count == 0 && korvo::server::locks_held() == 0,
               "a session or a lock is left after: " + std::string(input.substr(0, 300)));
    for (const auto& entry : std::filesystem::directory_iterator(tree.spool()))
        FUZZ_CHECK(entry.path().filename().string()[0] != '_', entry.path().string());
    clean_spool(tree);
    return 0;
}
