// A load generator for korvod: N sessions on loopback, each sending M messages of a given
// size to local recipients (message m of session i goes to recipient i + m of the list,
// cycling),
// one transaction after another, waiting for every reply. Prints the messages accepted per
// second and how many were refused. Exit code 1 when any message was not accepted.
//
//   smtp_load --port 2525 --sessions 20 --messages 200 --size 1024 --rcpt u00,u01,...
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The values here apply to options not given. All sessions read one shared instance and none
// changes it; --rcpt replaces the default recipient list rather than adding to it.
struct Options {
    int port = 25;
    int sessions = 1;
    int messages = 100;
    int size = 1024;
    std::vector<std::string> recipients{"alice"};
};

// Atomic because all session threads add to them. Both count messages, not replies, so a session
// that cannot start adds its whole share to refused.
std::atomic<long> accepted{0};
std::atomic<long> refused{0};

// Owns one blocking connection and the bytes received but not yet used. A failed connect leaves
// fd_ at -1, which callers test with ok() before anything else.
class Conn {
  public:
    explicit Conn(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        int one = 1;
        // Each command is a small write followed by a wait for its reply; without TCP_NODELAY the
        // kernel could hold such writes back and distort the measured rate.
        if (fd_ >= 0) setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Conn() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    bool send(const std::string& s) {
        std::size_t done = 0;
        while (done < s.size()) {
            // One call may take only part of the data, hence the loop. MSG_NOSIGNAL turns a
            // connection closed by the server into an error return instead of a SIGPIPE that would
            // end the whole program.
            ssize_t n = ::send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // The next reply line's code, 0 when the connection ended.
    int reply() {
        // The buffer is searched before receiving, since one recv may bring several lines or part
        // of one. With "250 ok" and half of the next line buffered, 250 is returned and the half
        // line stays for the next call.
        for (;;) {
            auto lf = buffer_.find('\n');
            if (lf != std::string::npos) {
                std::string line = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 1);
                return std::atoi(line.c_str());
            }
            char chunk[4096];
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return 0;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // A failed send and an ended connection both give 0, which equals no SMTP code, so callers
    // need only compare with the code they expect.
    int command(const std::string& line) { return send(line + "\r\n") ? reply() : 0; }

  private:
    int fd_ = -1;
    std::string buffer_;
};

std::string body_text(int size, int session, int number) {
    std::string text = "Subject: bench " + std::to_string(session) + "-" + std::to_string(number) +
                       "\r\nX-Bench: " + std::to_string(session) + "-" + std::to_string(number) +
                       "\r\n\r\n";
    const std::string line(70, 'x');
    // 72 is the 70 characters plus CRLF. For size 1024 and message 0-0 the headers take 36 bytes,
    // 13 lines bring them to 972, and the final dot line makes 975. A size smaller than the
    // headers yields no filler at all.
    while (static_cast<int>(text.size()) + 72 < size)
        text += line + "\r\n";
    // The text so far ends in CRLF, so the dot stands alone on its line and ends DATA. No filler
    // line starts with a dot, so none needs doubling.
    return text + ".\r\n";
}

void session(const Options& o, int index) {
    Conn c(o.port);
    // The greeting must be read before HELO is sent, or every later reply would be matched to the
    // wrong command. HELO is used because reply() takes each line as a whole reply, and the
    // several lines EHLO usually brings would cause the same shift.
    if (!c.ok() || c.reply() != 220 || c.command("HELO bench.test") != 250) {
        refused += o.messages;
        return;
    }
    for (int m = 0; m < o.messages; ++m) {
        const std::string& rcpt =
            o.recipients[static_cast<std::size_t>(index + m) % o.recipients.size()];
        // The chain stops at the first unexpected code, so the body is sent only after 354.
        bool ok = c.command("MAIL FROM:<bench@bench.test>") == 250 &&
                  c.command("RCPT TO:<" + rcpt + ">") == 250 && c.command("DATA") == 354 &&
                  c.send(body_text(o.size, index, m)) && c.reply() == 250;
        if (ok) {
            ++accepted;
        } else {
            ++refused;
            // Drops a half-done transaction so that the next MAIL FROM can start afresh. On a dead
            // connection this and all later commands give 0, and the remaining messages are
            // counted as refused one by one.
            c.command("RSET");
        }
    }
    c.command("QUIT");
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Empty pieces are skipped: "a,,b" gives a and b. Running up to and including size() is
    // harmless, as a start at the end finds only an empty piece.
    while (start <= text.size()) {
        auto comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Words are read in pairs, so argv[i + 1] exists in each round; a last word without a value is
    // passed over, as is an unknown option.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--port")
            o.port = std::atoi(v.c_str());
        else if (k == "--sessions")
            o.sessions = std::atoi(v.c_str());
        else if (k == "--messages")
            o.messages = std::atoi(v.c_str());
        else if (k == "--size")
            o.size = std::atoi(v.c_str());
        else if (k == "--rcpt")
            o.recipients = split(v);
    }
    // An empty list, as from --rcpt ",", must stop here because session() takes a remainder by its
    // size.
    if (o.recipients.empty() || o.sessions < 1) return 2;
    // The clock starts before the threads do, so connecting and HELO count towards the time.
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    // std::thread copies its arguments, so cref is what makes the sessions share o. The joins
    // below keep o alive for as long as they use it.
    for (int i = 0; i < o.sessions; ++i)
        threads.emplace_back(session, std::cref(o), i);
    for (auto& t : threads)
        t.join();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("sessions %d  messages %ld accepted, %ld refused  in %.3f s  =  %.0f msg/s\n",
                o.sessions, accepted.load(), refused.load(), seconds, accepted / seconds);
    return refused == 0 ? 0 : 1;
}
