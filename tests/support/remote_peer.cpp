// A scripted SMTP peer on a thread of its own (see remote_peer.h). Reads with poll() and a
// short timeout so that destruction never waits on a silent client.
#include "tests/support/remote_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace korvo_test {

namespace {

// Both loops test stop_ between waits, so this bounds how long the destructor's join() waits for
// an idle thread.
constexpr int kPollMs = 20;

std::string lower_text(std::string text) {
    // tolower() is undefined for most negative values, hence the unsigned parameter.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// send() may take only part of the text, so the rest is sent until all is gone. MSG_NOSIGNAL turns
// a client that has closed into a false result instead of a SIGPIPE that would end the test
// program.
bool send_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The address between "<" and ">" of a RCPT command, lower case.
std::string rcpt_address(const std::string& command) {
    const auto lt = command.find('<');
    const auto gt = command.find('>');
    // "RCPT TO:<Bob@X>" gives "bob@x", so refused_rcpts must hold lower-case addresses; missing or
    // reversed brackets give an empty string.
    if (lt == std::string::npos || gt == std::string::npos || gt < lt) return "";
    return lower_text(command.substr(lt + 1, gt - lt - 1));
}

}  // namespace

RemotePeer::RemotePeer(RemoteScript script, const std::string& address_text, int port)
    : script_(std::move(script)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET, address_text.c_str(), &address.sin_addr) != 1) return;
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) return;
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    socklen_t size = sizeof address;
    // Once this succeeds a client can connect even before serve() runs, because the kernel queues
    // it. With port 0 the kernel picks the port and getsockname() reads it back. On failure no
    // thread is started.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(listener_);
        listener_ = -1;
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

RemotePeer::~RemotePeer() {
    stop_ = true;
    // The thread must end before the listener is closed, as serve() still polls it; after a failed
    // constructor there is nothing to join.
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
}

std::vector<std::string> RemotePeer::commands() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return commands_;
}

std::vector<std::string> RemotePeer::messages() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return messages_;
}

void RemotePeer::serve() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        ++connections_;
        session(fd);
        ::close(fd);
    }
}

void RemotePeer::session(int fd) {
    if (!script_.silent && !send_all(fd, script_.greeting + "\r\n")) return;
    std::string pending;
    std::string message;
    bool in_data = false;
    int messages = 0;
    // Zero means no limit. At the limit the connection closes after the last message if
    // limit_reply is empty; otherwise it stays open and the next MAIL gets limit_reply.
    const auto at_limit = [&] {
        return script_.messages_per_connection > 0 && messages >= script_.messages_per_connection;
    };
    while (!stop_) {
        // One read can bring several commands or half of one; whole lines are used up before more
        // is read.
        const auto lf = pending.find('\n');
        if (lf == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, kPollMs) <= 0) continue;
            char chunk[512];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            pending.append(chunk, static_cast<std::size_t>(n));
            continue;
        }
        const std::string raw = pending.substr(0, lf + 1);
        pending.erase(0, lf + 1);
        if (script_.silent) continue;
        if (in_data) {
            if (raw == ".\r\n") {
                in_data = false;
                std::string end_reply = script_.end_reply;
                {
                    std::lock_guard<std::mutex> guard(mutex_);
                    // The index counts messages over all connections and is taken before the push:
                    // the first message gets end_replies[0], and those past the list get
                    // end_reply.
                    if (messages_.size() < script_.end_replies.size())
                        end_reply = script_.end_replies[messages_.size()];
                    messages_.push_back(message);
                }
                message.clear();
                ++messages;
                send_all(fd, end_reply + "\r\n");
                if (at_limit() && script_.limit_reply.empty()) return;
            } else {
                message += raw;
            }
            continue;
        }
        std::string line = raw.substr(0, raw.find_last_not_of("\r\n") + 1);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // Recorded before the answer goes out, so a client that has its reply can already find
            // the command in commands().
            commands_.push_back(line);
        }
        const std::string verb = lower_text(line.substr(0, 4));
        std::string answer = "250 ok";
        const std::string word = lower_text(line.substr(0, line.find(' ')));
        // Scripted replies come first and override even QUIT. The reply to DATA belongs in
        // data_reply, as only that branch can start the message body.
        if (const auto scripted = script_.replies.find(word); scripted != script_.replies.end()) {
            answer = scripted->second;
        } else if (verb == "mail" && at_limit()) {
            answer = script_.limit_reply;
        } else if (verb == "rcpt" && script_.refused_rcpts.count(rcpt_address(line))) {
            answer = "550 no such user";
        } else if (verb == "data") {
            answer = script_.data_reply;
            in_data = answer[0] == '3';
        } else if (verb == "quit") {
            send_all(fd, "221 bye\r\n");
            return;
        }
        // An empty answer closes the connection without a reply.
        if (answer.empty() || !send_all(fd, answer + "\r\n")) return;
        if (answer.compare(0, 3, "421") == 0) return;
    }
}

}  // namespace korvo_test
