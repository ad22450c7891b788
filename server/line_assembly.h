// Line assembly of one connection: received bytes are held in the slot's fixed receive area
// and taken out one line at a time. A line ends at LF (a CR right before it is cut too); 505
// to 510 held bytes without an LF are handed on as a line of their own. The raw bytes of the
// line are kept (a zero byte inside is the interpreter's business). Pure, no I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/state.h"

namespace korvo::server {

struct ReceivedLine {
    std::string text;  // without its line end
    LineEnd end = LineEnd::lf;
};

// Appends received bytes; returns how many fit (the caller reads at most the free room).
int receive_room(const SmtpSession& s);
void add_received(SmtpSession& s, std::string_view bytes);
// Takes the next line out of the held bytes, or nothing when no line is complete yet.
std::optional<ReceivedLine> take_line(SmtpSession& s);

}  // namespace korvo::server
