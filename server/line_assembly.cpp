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

std::optional<TextPiece> next_text_piece(std::string_view held) {
    // Only an LF within a text line's room ends a line; past it the line comes in pieces.
    const std::size_t lf = held.substr(0, kTextHoldLimit).find('\n');
    TextPiece piece;
    if (lf == std::string_view::npos) {
        if (held.size() < static_cast<std::size_t>(kTextHoldLimit)) return std::nullopt;
        // A piece of a text line too long; a CR at its end waits for what follows it.
        std::size_t n = kTextHoldLimit;
        if (held[n - 1] == '\r') --n;
        piece.text = held.substr(0, n);
        piece.end = LineEnd::none;
        piece.used = n;
        return piece;
    }
    std::size_t len = lf;
    piece.end = LineEnd::lf;
    if (lf > 0 && held[lf - 1] == '\r') {
        --len;
        piece.end = LineEnd::crlf;
    }
    piece.text = held.substr(0, len);
    piece.used = lf + 1;
    return piece;
}

int receive_room(const SmtpSession& s) {
    const int limit = in_text(s) ? kTextBlockLimit : kReceiveHoldLimit;
    return std::max(0, limit - static_cast<int>(s.received.size()));
}

void add_received(SmtpSession& s, std::string_view bytes) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), receive_room(s));
    s.received.append(bytes.substr(0, n));
}

std::optional<ReceivedLine> take_line(SmtpSession& s) {
    drop_discarded(s);
    if (s.received.empty()) return std::nullopt;
    ReceivedLine line;
    if (in_text(s)) {
        const auto piece = next_text_piece(s.received);
        if (!piece) return std::nullopt;
        line.text = std::string(piece->text);
        line.end = piece->end;
        s.received.erase(0, piece->used);
        return line;
    }
    // Text held past its end may be longer than a command's room: the rules are the room's.
    const std::size_t lf = std::string_view(s.received).substr(0, kReceiveHoldLimit).find('\n');
    if (lf == std::string::npos) {
        if (static_cast<int>(s.received.size()) <= kLongLineLimit) return std::nullopt;
        // Its rest is dropped up to its LF, now or as it arrives; the lines after it stay.
        s.discarding = true;
        drop_discarded(s);
        line.too_long = true;
        line.end = LineEnd::none;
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
