// Builds, logs and sends one SMTP reply (see reply.h).
#include "server/reply.h"

#include <cstdio>

#include "common/frame.h"
#include "common/host.h"
#include "common/log.h"
#include "common/net.h"
#include "common/tls.h"
#include "platform/winsock.h"

namespace korvo::server {

std::string format_reply(unsigned code, const char* format, va_list args) {
    char buffer[kReplyBufferSize];
    int head = std::snprintf(buffer, sizeof buffer, "%u ", code);
    if (head < 0) return {};
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(buffer + head, sizeof buffer - head, format, copy);
    va_end(copy);
    if (n < 0) return {};
    std::string line(buffer);
    if (static_cast<int>(line.size()) > kReplyLineLimit) line.resize(kReplyLineLimit);
    for (char& c : line) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return line;
}

namespace {

// Logs each finished reply line, queues the lines for the peer and sends what the socket
// takes now. -1 when the session has no socket or a reply is already being sent.
int queue_reply(SmtpSession& s, const std::vector<std::string>& lines) {
    const plat::HWND window = server_state.main_window;
    if (s.socket == ws::INVALID_SOCKET) return -1;
    if (server_state.reply_busy != 0) {
        log_text(window, logfmt::kReplyBusy);
        return -1;
    }
    ++server_state.reply_busy;
    if (!lines.empty() && lines.front().starts_with('5')) ++s.errors;
    std::string wire;
    for (const std::string& line : lines) {
        if (!s.quiet)
            log_line(window, logfmt::kSent, static_cast<unsigned>(s.socket), line.c_str());
        wire += line + "\r\n";
    }
    s.output += wire;
    flush_output(s);
    --server_state.reply_busy;
    return static_cast<int>(wire.size());
}

}  // namespace

std::string reply_text_format(unsigned code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = format_reply(code, format, args);
    va_end(args);
    return line;
}

int send_reply_format(SmtpSession& s, unsigned code, const char* status, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string line = format_reply(code, format, args);
    va_end(args);
    if (line.empty()) return -1;
    if (status) {
        // "250 2.1.5 text": the code goes after the reply code, the line still within bounds.
        line.insert(4, std::string(status) + " ");
        if (static_cast<int>(line.size()) > kReplyLineLimit) line.resize(kReplyLineLimit);
    }
    return queue_reply(s, {line});
}

int send_reply_lines(SmtpSession& s, unsigned code, const std::vector<std::string>& lines) {
    std::vector<std::string> numbered;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line = std::to_string(code) + (i + 1 < lines.size() ? "-" : " ") + lines[i];
        if (static_cast<int>(line.size()) > kReplyLineLimit) line.resize(kReplyLineLimit);
        numbered.push_back(std::move(line));
    }
    return queue_reply(s, numbered);
}

int send_greeting(SmtpSession& s) {
    return send_reply(s, reply::kGreeting, local_host_name.c_str(), kProductWord, korvo::kVersion);
}

bool flush_output(SmtpSession& s) {
    // A reply is seen after its line (and every line before it) is in the log.
    if (!s.output.empty()) log_flush();
    bool moved = false;
    while (!s.output.empty() && s.socket != ws::INVALID_SOCKET) {
        // Through the session's TLS when it has one.
        const int n = tls_send(s.socket, s.output.data(), static_cast<int>(s.output.size()));
        if (n > 0) {
            s.output.erase(0, static_cast<std::size_t>(n));
            s.output_ticks = 0;
            moved = true;
            continue;
        }
        const int error = ws::last_error();
        if (error == ws::WSAEWOULDBLOCK) break;  // FD_WRITE tells when there is room again
        log_send_failure(s.output.data(), static_cast<int>(s.output.size()), error);
        s.output.clear();
        // A peer that reset the connection takes nothing more: close it, as for FD_CLOSE.
        if (error == ws::WSAECONNABORTED || error == ws::WSAECONNRESET) s.peer_gone = true;
    }
    return moved;
}

bool output_backed_up(const SmtpSession& s) {
    return static_cast<int>(s.output.size()) > kOutputHoldLimit;
}

}  // namespace korvo::server
