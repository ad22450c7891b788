// A scripted SMTP peer for tests of the SMTP client: listens on a 127.x address, on a port the OS
// picks, serves one connection at a time on its own thread, answers from its Script and
// records every command and the raw DATA bytes it received. Stops and joins on destruction.
// Failures (no socket) show as port() == 0; nothing throws.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace korvo_test {

struct RemoteScript {
    std::string greeting = "220 remote.test ready";  // may hold "\r\n" for several lines
    std::set<std::string> refused_rcpts;             // addresses (lower case) refused at RCPT
    std::string data_reply = "354 go ahead";
    std::string end_reply = "250 message accepted";
    // Answers to the end of data of the first messages, in order over all connections; the
    // later ones get end_reply.
    std::vector<std::string> end_replies;
    bool silent = false;  // accept the connection and never answer
    // Answers by verb (lower case, e.g. "ehlo", "starttls"); may hold "\r\n". Others: "250 ok".
    // An empty answer drops the connection instead.
    std::map<std::string, std::string> replies;
    // After this many messages on one connection (0: no limit), every MAIL on it is answered
    // with limit_reply; an empty limit_reply ends the connection right after the last
    // message's reply instead, and a "421" reply ends it after the answer.
    int messages_per_connection = 0;
    std::string limit_reply;
};

class RemotePeer {
  public:
    // address: a loopback address such as "127.0.0.2"; port 0 lets the OS choose.
    explicit RemotePeer(RemoteScript script = {}, const std::string& address = "127.0.0.1",
                        int port = 0);
    ~RemotePeer();
    RemotePeer(const RemotePeer&) = delete;
    RemotePeer& operator=(const RemotePeer&) = delete;

    int port() const { return port_; }
    // Command lines received (without CR LF), over all connections.
    std::vector<std::string> commands() const;
    // The raw bytes of each message received between the DATA reply and the final ".".
    std::vector<std::string> messages() const;
    int connections() const { return connections_; }

  private:
    void serve();
    void session(int fd);
    RemoteScript script_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::vector<std::string> messages_;
    std::thread thread_;
};

}  // namespace korvo_test
