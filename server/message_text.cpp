// One line of message text (see message_text.h).
#include "server/message_text.h"

namespace korvo::server {

TextStep store_text_line(std::string& out, std::string_view raw, LineEnd end, LineEnd previous) {
    if (raw == "." && end == LineEnd::crlf && previous == LineEnd::crlf)
        return TextStep::end_of_text;
    // Every byte of the line is kept, a NUL or a CR that ends no line included.
    std::string_view text = raw;
    if (previous == LineEnd::none && text.empty()) return TextStep::nothing;
    // Only the start of a real line was dot-stuffed by the client; the later pieces of a
    // line longer than the receive area are text as they stand.
    if (previous != LineEnd::none && !text.empty() && text.front() == '.') text.remove_prefix(1);
    if (text.substr(0, 5) == "From ") out.push_back('>');
    out.append(text);
    return TextStep::stored;
}

TextLine message_text_line(std::string_view raw, LineEnd end, LineEnd previous) {
    TextLine out;
    switch (store_text_line(out.stored, raw, end, previous)) {
        case TextStep::end_of_text:
            out.end_of_text = true;
            break;
        case TextStep::nothing:
            out.nothing = true;
            break;
        case TextStep::stored:
            break;
    }
    return out;
}

}  // namespace korvo::server
