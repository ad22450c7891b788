// The body text of a message as the temporary file holds it: lines longer than 74
// characters (line break included) are broken at the last blank or tab at or before column
// SENDWRAP, or at SENDWRAP when there is none; the blanks and line ends after a break are
// dropped. The file is written in binary mode: the text keeps the CR LF of an edit control
// (a quoted-printable text has CR LF line ends of its own).
// Reports a failed write as 0. Re-entrant (no state of its own).
#include <algorithm>

#include "client/assembly.h"
#include "client/state.h"
#include "platform/file.h"
#include "platform/files.h"

namespace korvo::client {
namespace {

bool is_drop(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The text with its long lines broken at the wrap column.
std::string broken(std::string_view text, int wrap) {
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        std::size_t len = lf == std::string_view::npos ? text.size() - pos : lf - pos + 1;
        std::string_view line = text.substr(pos, len);
        if (len <= kWrapThreshold) {
            out += line;
            pos += len;
            continue;
        }
        std::size_t start = std::min<std::size_t>(static_cast<std::size_t>(wrap), len - 1);
        std::size_t cut = static_cast<std::size_t>(wrap);
        for (std::size_t i = start; i > 0; --i) {
            if (line[i] == ' ' || line[i] == '\t') {
                cut = i;
                break;
            }
        }
        // Characters before the line end: a cut at or past them would split the CR LF.
        std::size_t visible = len;
        if (visible > 0 && line[visible - 1] == '\n') --visible;
        if (visible > 0 && line[visible - 1] == '\r') --visible;
        if (cut >= visible) {  // a wrap column at or beyond the line's end: nothing to break
            out += line;
            pos += len;
            continue;
        }
        out += line.substr(0, cut);
        out += "\r\n";
        pos += cut;
        while (pos < text.size() && is_drop(text[pos]))
            ++pos;
    }
    return out;
}

}  // namespace

std::string body_part_text(std::string_view text, bool break_lines) {
    int wrap = std::max(client_state.options.send_wrap, kMinSendWrap);
    std::string part = break_lines ? broken(text, wrap) : std::string(text);
    return part + "\r\n";
}

int write_text_file(std::string_view text, std::string& temp_file) {
    temp_file = plat::temp_file_name(kTempPrefix);
    auto out = plat::File::open(temp_file, "wb");
    if (!out) return 0;
    bool ok = out->write(text);
    return out->close() && ok ? 1 : 0;
}

int write_body_text(std::string_view text, bool break_lines, std::string& temp_file) {
    return write_text_file(body_part_text(text, break_lines), temp_file);
}

bool is_temp_name(std::string_view path) {
    if (path.size() < 4) return false;
    std::string_view end = path.substr(path.size() - 4);
    static constexpr char kTmp[] = ".tmp";
    for (std::size_t i = 0; i < 4; ++i) {
        char c = end[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kTmp[i]) return false;
    }
    return true;
}

}  // namespace korvo::client
