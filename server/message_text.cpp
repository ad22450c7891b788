// One line of message text (see message_text.h).
#include "server/message_text.h"

namespace korvo::server {

TextLine message_text_line(std::string_view raw, LineEnd end, LineEnd previous) {
    TextLine out;
    if (raw == "." && end == LineEnd::crlf && previous == LineEnd::crlf) {
        out.end_of_text = true;
        return out;
    }
    // Every byte of the line is kept, a NUL or a CR that ends no line included.
    std::string_view text = raw;
    if (previous == LineEnd::none && text.empty()) {
        out.nothing = true;
        return out;
    }
    // Only the start of a real line was dot-stuffed by the client; the later pieces of a
    // line longer than the receive area are text as they stand.
    if (previous != LineEnd::none && !text.empty() && text.front() == '.') text.remove_prefix(1);
    const bool from_line = text.substr(0, 5) == "From ";
    out.stored.reserve(text.size() + 1);
    if (from_line) out.stored.push_back('>');
    for (char c : text)
        out.stored.push_back(c);
    return out;
}

}  // namespace korvo::server
