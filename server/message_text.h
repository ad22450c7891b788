// The rules for one line of message text after DATA: the end of the text, one leading dot
// dropped, ">" before "From ". The text ends only at the bytes CR LF "." CR LF, so a "."
// ended by a bare LF (or a "." piece of a longer line) stays text and a message cannot carry
// a second one past another server. A text line too long for the receive area comes in
// pieces; its end never makes an empty line of its own. Every other byte of a line is stored
// as sent, a NUL or a CR that ends no line included. Pure, no I/O.
#pragma once

#include <string>
#include <string_view>

#include "server/state.h"

namespace korvo::server {

struct TextLine {
    bool end_of_text = false;
    bool nothing = false;  // only the end of a line already written in pieces: write nothing
    std::string stored;    // the line as written into the body file, without its "\n"
};

// raw: the line as assembled (without its line end); previous: how the line before it (the
// DATA command for the first) was ended.
TextLine message_text_line(std::string_view raw, LineEnd end, LineEnd previous);

// The same rules, the stored line appended to out (a block of many lines, without the "\n").
enum class TextStep { stored, nothing, end_of_text };
TextStep store_text_line(std::string& out, std::string_view raw, LineEnd end, LineEnd previous);

}  // namespace korvo::server
