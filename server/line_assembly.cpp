// Splits the held bytes of a connection into lines (see line_assembly.h).
#include "server/line_assembly.h"

#include <algorithm>
#include <cstring>

namespace korvo::server {

int receive_room(const SmtpSession& s) {
    return kReceiveHoldLimit - s.receive_count;
}

void add_received(SmtpSession& s, std::string_view bytes) {
    std::size_t n = std::min<std::size_t>(bytes.size(), receive_room(s));
    std::memcpy(s.receive_area.data() + s.receive_count, bytes.data(), n);
    s.receive_count += static_cast<int>(n);
    s.receive_area[s.receive_count] = '\0';
}

std::optional<ReceivedLine> take_line(SmtpSession& s) {
    if (s.receive_count <= 0) return std::nullopt;
    char* area = s.receive_area.data();
    const auto* lf = static_cast<const char*>(std::memchr(area, '\n', s.receive_count));
    ReceivedLine line;
    if (lf == nullptr) {
        if (s.receive_count <= kLongLineLimit) return std::nullopt;
        line.text.assign(area, s.receive_count);
        line.end = LineEnd::none;
        s.receive_count = 0;
        area[0] = '\0';
        return line;
    }
    int i = static_cast<int>(lf - area);
    int len = i;
    line.end = LineEnd::lf;
    if (i > 0 && area[i - 1] == '\r') {
        --len;
        line.end = LineEnd::crlf;
    }
    line.text.assign(area, len);
    int rest = s.receive_count - (i + 1);
    if (rest > 0) std::memmove(area, area + i + 1, rest);
    s.receive_count = rest;
    area[rest] = '\0';
    return line;
}

}  // namespace korvo::server
