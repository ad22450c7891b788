// Line assembly of one connection: received bytes are held in the session and taken out one
// line at a time. A line ends at LF (a CR right before it is cut too). Command lines are held
// up to kReceiveHoldLimit bytes: one longer than kLongLineLimit without its LF is reported
// once as too long and everything up to its LF is dropped, so no tail of it is ever read as
// a command. Message text is held in blocks of up to kTextBlockLimit bytes, taken line by
// line or many lines at once (next_text_piece); a text line longer than kTextHoldLimit (998
// characters and CR LF pass whole) is handed on in pieces of that size, never cut between its
// CR and LF. The raw bytes of the line are kept (a zero byte inside is the interpreter's
// business). Pure, no I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/state.h"

namespace korvo::server {

struct ReceivedLine {
    std::string text;  // without its line end
    LineEnd end = LineEnd::lf;
    bool too_long = false;  // a command line over the limit: text is empty, the rest dropped
};

// The next text line (or piece of a longer one) at the start of held text, as a view into
// it; used: the bytes it takes, its line end included. Nothing when none is whole yet.
struct TextPiece {
    std::string_view text;
    LineEnd end = LineEnd::lf;
    std::size_t used = 0;
};
std::optional<TextPiece> next_text_piece(std::string_view held);

// How many more bytes the session may hold now (the limit depends on its phase).
int receive_room(const SmtpSession& s);
// Appends received bytes (at most receive_room of them are kept).
void add_received(SmtpSession& s, std::string_view bytes);
// Takes the next line out of the held bytes, or nothing when no line is complete yet.
std::optional<ReceivedLine> take_line(SmtpSession& s);

}  // namespace korvo::server
