// The wire text of a stored body (see data_text.h).
#include "delivery/data_text.h"

#include <algorithm>

namespace korvo {

void DataText::end_line() {
    text_ += "\r\n";
    column_ = 0;
    line_open_ = false;
}

void DataText::add(std::string_view stored) {
    text_.reserve(text_.size() + stored.size() + stored.size() / 16 + 8);
    for (std::size_t i = 0; i < stored.size();) {
        const char c = stored[i];
        if (c == '\r') {
            // Whether a CR ends a line of its own shows only at the next byte (maybe in the
            // next block).
            ++pending_cr_;
            ++i;
            continue;
        }
        if (c == '\n') {
            // CR LF is one line end, and so are CRs just before an LF: a line stored with a
            // CR at its end goes out as the line, not as the line and an empty one.
            pending_cr_ = 0;
            end_line();
            ++i;
            continue;
        }
        end_lone_crs();
        if (column_ == kSmtpTextLine) {
            // A long line goes on in a fresh piece; the piece holds at least this character.
            end_line();
        }
        if (!line_open_) {
            if (c == '.' && stuffed_) text_ += '.';
            line_open_ = true;
        }
        // The rest of the run of ordinary bytes, up to the next line end or the piece's end.
        std::size_t run = stored.find_first_of("\r\n", i);
        if (run == std::string_view::npos) run = stored.size();
        const std::size_t take = std::min(run - i, kSmtpTextLine - column_);
        text_.append(stored.substr(i, take));
        column_ += take;
        i += take;
    }
}

void DataText::end_lone_crs() {
    // A CR followed by anything but an LF ends a line by itself.
    for (; pending_cr_ > 0; --pending_cr_)
        end_line();
}

void DataText::finish() {
    end_lone_crs();
    if (line_open_) end_line();
}

}  // namespace korvo
