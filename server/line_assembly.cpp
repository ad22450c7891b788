// Splits the held bytes of a connection into lines (see line_assembly.h).
#include "server/line_assembly.h"

#include <algorithm>

namespace korvo::server {

namespace {

bool in_text(const SmtpSession& s) {
    return s.phase == Phase::text;
}

// Drops the rest of a command line too long, up to and including its LF.
void drop_discarded(SmtpSession& s) {
    if (!s.discarding) return;
    const std::size_t lf = s.received.find('\n');
    if (lf == std::string::npos) {
        s.received.clear();
        return;
    }
    s.received.erase(0, lf + 1);
    s.discarding = false;
}

}  // namespace

int receive_room(const SmtpSession& s) {
    const int limit = in_text(s) ? kTextHoldLimit : kReceiveHoldLimit;
    return std::max(0, limit - static_cast<int>(s.received.size()));
}

void add_received(SmtpSession& s, std::string_view bytes) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), receive_room(s));
    s.received.append(bytes.substr(0, n));
}

std::optional<ReceivedLine> take_line(SmtpSession& s) {
    drop_discarded(s);
    if (s.received.empty()) return std::nullopt;
    const std::size_t lf = s.received.find('\n');
    ReceivedLine line;
    if (lf == std::string::npos) {
        if (!in_text(s)) {
            if (static_cast<int>(s.received.size()) <= kLongLineLimit) return std::nullopt;
            s.received.clear();
            s.discarding = true;
            line.too_long = true;
            line.end = LineEnd::none;
            return line;
        }
        if (static_cast<int>(s.received.size()) < kTextHoldLimit) return std::nullopt;
        // A piece of a text line too long; a CR at its end waits for what follows it.
        std::size_t n = s.received.size();
        if (s.received.back() == '\r') --n;
        line.text = s.received.substr(0, n);
        line.end = LineEnd::none;
        s.received.erase(0, n);
        return line;
    }
    std::size_t len = lf;
    line.end = LineEnd::lf;
    if (lf > 0 && s.received[lf - 1] == '\r') {
        --len;
        line.end = LineEnd::crlf;
    }
    line.text = s.received.substr(0, len);
    s.received.erase(0, lf + 1);
    return line;
}

}  // namespace korvo::server
