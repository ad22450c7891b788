// 8-bit to 7-bit conversion (see seven_bit.h). Works on whole lines; a body file keeps CR LF
// on disk, a line ending in a bare LF is taken as one ending in CR LF.
#include "delivery/seven_bit.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/mime_text.h"
#include "platform/text.h"

namespace korvo {

namespace {

constexpr int kDepthLimit = 20;  // nesting of multipart and message parts followed
constexpr const char* kCrLf = "\r\n";

// The text's lines without their line ends; a last line without one counts.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// One header field: its lines as written, and its name and unfolded value.
struct Field {
    std::vector<std::string_view> lines;
    std::string name;  // lower case
    std::string value;
};

struct Entity {
    std::vector<Field> fields;
    std::vector<std::string_view> body;
    bool has_body_separator = false;
};

Entity parse_entity(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to) {
    Entity e;
    std::size_t i = from;
    for (; i < to; ++i) {
        const std::string_view line = lines[i];
        if (line.empty()) {
            e.has_body_separator = true;
            ++i;
            break;
        }
        if ((line.front() == ' ' || line.front() == '\t') && !e.fields.empty()) {
            e.fields.back().lines.push_back(line);
            e.fields.back().value += " ";
            e.fields.back().value += trim(line);
            continue;
        }
        Field f;
        f.lines.push_back(line);
        const auto colon = line.find(':');
        f.name = plat::ascii_lower(trim(line.substr(0, colon)));
        if (colon != std::string_view::npos) f.value = std::string(trim(line.substr(colon + 1)));
        e.fields.push_back(std::move(f));
    }
    e.body.assign(lines.begin() + static_cast<std::ptrdiff_t>(std::min(i, to)),
                  lines.begin() + static_cast<std::ptrdiff_t>(to));
    return e;
}

const Field* find_field(const Entity& e, std::string_view name) {
    for (const Field& f : e.fields)
        if (f.name == name) return &f;
    return nullptr;
}

// "type/subtype" of a Content-Type value, lower case.
std::string media_type(const std::string& value) {
    return plat::ascii_lower(trim(std::string_view(value).substr(0, value.find(';'))));
}

// A parameter of a header value (name in lower case), quotes removed.
std::optional<std::string> parameter(std::string_view value, std::string_view name) {
    std::size_t at = value.find(';');
    while (at != std::string_view::npos && at < value.size()) {
        ++at;
        const std::size_t eq = value.find('=', at);
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string key = plat::ascii_lower(trim(value.substr(at, eq - at)));
        std::size_t v = eq + 1;
        while (v < value.size() && (value[v] == ' ' || value[v] == '\t'))
            ++v;
        std::string text;
        if (v < value.size() && value[v] == '"') {
            for (++v; v < value.size() && value[v] != '"'; ++v) {
                if (value[v] == '\\' && v + 1 < value.size()) ++v;
                text += value[v];
            }
            if (v >= value.size()) return std::nullopt;  // no closing quote
            at = value.find(';', v);
        } else {
            at = value.find(';', v);
            text = std::string(trim(value.substr(v, at == std::string_view::npos ? at : at - v)));
        }
        if (key == name) return text;
    }
    return std::nullopt;
}

bool lines_have_8bit(const std::vector<std::string_view>& lines) {
    return std::any_of(lines.begin(), lines.end(), [](std::string_view l) { return has_8bit(l); });
}

bool all_utf8(const std::vector<std::string_view>& lines) {
    return std::all_of(lines.begin(), lines.end(), [](std::string_view l) { return is_utf8(l); });
}

void put_lines(std::string& out, const std::vector<std::string_view>& lines) {
    for (std::string_view l : lines) {
        out += l;
        out += kCrLf;
    }
}

// Writes the header fields, with Content-Transfer-Encoding replaced by (or added as) cte.
void put_fields(std::string& out, const Entity& e, const char* cte) {
    bool written = false;
    for (const Field& f : e.fields) {
        if (f.name == "content-transfer-encoding") {
            if (!written) out += std::string("Content-Transfer-Encoding: ") + cte + kCrLf;
            written = true;
            continue;
        }
        put_lines(out, f.lines);
    }
    if (!written) out += std::string("Content-Transfer-Encoding: ") + cte + kCrLf;
}

bool convert(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to,
             const char* default_type, int depth, std::string& out);

// The parts of a multipart body between its delimiter lines, each converted.
bool convert_multipart(const Entity& e, const std::string& boundary, const char* part_type,
                       int depth, std::string& out) {
    const std::string delimiter = "--" + boundary;
    const std::string closing = delimiter + "--";
    std::vector<std::size_t> starts;  // index of each delimiter line in e.body
    std::size_t end = e.body.size();
    for (std::size_t i = 0; i < e.body.size(); ++i) {
        const std::string_view line = trim(e.body[i]);
        if (line == closing) {
            end = i;
            break;
        }
        if (line == delimiter) starts.push_back(i);
    }
    if (starts.empty()) return false;
    // Nothing 8-bit outside the parts: no encoding could be declared for it.
    const std::vector<std::string_view> preamble(e.body.begin(),
                                                 e.body.begin() + static_cast<long>(starts[0]));
    const std::vector<std::string_view> epilogue(
        e.body.begin() + static_cast<long>(std::min(end, e.body.size())), e.body.end());
    if (lines_have_8bit(preamble) || lines_have_8bit(epilogue)) return false;
    put_lines(out, preamble);
    for (std::size_t p = 0; p < starts.size(); ++p) {
        out += std::string(e.body[starts[p]]) + kCrLf;
        const std::size_t first = starts[p] + 1;
        const std::size_t last = p + 1 < starts.size() ? starts[p + 1] : end;
        if (!convert(e.body, first, last, part_type, depth + 1, out)) return false;
    }
    put_lines(out, epilogue);
    return true;
}

bool convert(const std::vector<std::string_view>& lines, std::size_t from, std::size_t to,
             const char* default_type, int depth, std::string& out) {
    const std::vector<std::string_view> all(lines.begin() + static_cast<long>(from),
                                            lines.begin() + static_cast<long>(to));
    if (!lines_have_8bit(all)) {
        put_lines(out, all);
        return true;
    }
    if (depth > kDepthLimit) return false;
    const Entity e = parse_entity(lines, from, to);
    // 8-bit bytes in header fields stay as they are: only the body is declared and encoded.
    if (!lines_have_8bit(e.body)) {
        put_lines(out, all);
        return true;
    }
    const Field* type_field = find_field(e, "content-type");
    const std::string type = type_field ? media_type(type_field->value) : default_type;
    const Field* cte_field = find_field(e, "content-transfer-encoding");
    const std::string cte = cte_field ? plat::ascii_lower(cte_field->value) : "7bit";
    if (cte == "base64" || cte == "quoted-printable") return false;  // 8-bit in encoded text

    if (type.starts_with("multipart/")) {
        const auto boundary = parameter(type_field->value, "boundary");
        if (!boundary || boundary->empty()) return false;
        put_fields(out, e, "7bit");
        out += kCrLf;
        const char* part_type = type == "multipart/digest" ? "message/rfc822" : "text/plain";
        return convert_multipart(e, *boundary, part_type, depth, out);
    }
    if (type == "message/rfc822" || type == "message/global") {
        put_fields(out, e, "7bit");
        out += kCrLf;
        return convert(e.body, 0, e.body.size(), "text/plain", depth + 1, out);
    }
    put_fields(out, e, "quoted-printable");
    if (depth == 0 && !find_field(e, "mime-version"))
        out += std::string("MIME-Version: 1.0") + kCrLf;
    if (!type_field && default_type == std::string_view("text/plain")) {
        // No type said which characters these are: UTF-8 when they are that, else unknown.
        out += std::string("Content-Type: text/plain; charset=") +
               (all_utf8(all) ? "utf-8" : "unknown-8bit") + kCrLf;
    }
    out += kCrLf;
    std::string text;
    for (std::size_t i = 0; i < e.body.size(); ++i) {
        text += e.body[i];
        if (i + 1 < e.body.size()) text += kCrLf;
    }
    for (const char c : quoted_printable(text)) {
        if (c == '\n') out += '\r';
        out += c;
    }
    out += kCrLf;
    return true;
}

}  // namespace

bool has_8bit(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) > 127; });
}

std::optional<std::string> to_seven_bit(std::string_view message) {
    if (!has_8bit(message)) return std::string(message);
    const std::vector<std::string_view> lines = split_lines(message);
    // A message without MIME headers is text/plain as far as its encoding goes.
    std::string out;
    if (!convert(lines, 0, lines.size(), "text/plain", 0, out)) return std::nullopt;
    return out;
}

}  // namespace korvo
