// Message assembly over any text and files: the body text with its long lines broken, base64
// lines, and the MIME parts of attachments. The first byte chooses line breaking and whether
// every attachment goes as base64; the rest is the body text and the attached files' bytes,
// separated by 0xFF bytes. Properties: breaking lines only adds line ends and drops blanks
// (no other character is lost, added or moved); a base64 line decodes to its bytes; every
// base64 part decodes to the file it was made of (as the file is read: binary exactly, text
// with CR LF as LF). The body text itself may hold anything, a boundary line too: parts are
// looked for after it.
#include <cstdint>
#include <string>
#include <vector>

#include "client/assembly.h"
#include "client/attachments.h"
#include "client/state.h"
#include "platform/files.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr std::size_t kMaxFiles = 3;

std::string without_blanks_and_line_ends(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
    return out;
}

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Decodes one base64 line; false when it is not a whole, well-formed line.
bool decode_line(std::string_view line, std::string& out) {
    if (line.size() % 4 != 0) return false;
    for (std::size_t i = 0; i < line.size(); i += 4) {
        int v[4];
        for (int k = 0; k < 4; ++k) {
            v[k] = line[i + k] == '=' ? 0 : sextet(line[i + k]);
            if (v[k] < 0) return false;
        }
        out += static_cast<char>((v[0] << 2) | (v[1] >> 4));
        if (line[i + 2] != '=') out += static_cast<char>(((v[1] & 15) << 4) | (v[2] >> 2));
        if (line[i + 3] != '=') out += static_cast<char>(((v[2] & 3) << 6) | v[3]);
    }
    return true;
}

std::string text_mode(std::string bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) out += bytes[i];
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        if (lf == std::string::npos) lf = text.size();
        std::string line = text.substr(start, lf - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = lf + 1;
    }
    return lines;
}

void check_base64_line(std::string_view bytes) {
    bytes = bytes.substr(0, korvo::client::kBase64ChunkBytes);
    const std::string line = korvo::client::base64_line(
        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string back;
    FUZZ_CHECK(line.size() == (bytes.size() + 2) / 3 * 4 && line.size() <= 72, line);
    FUZZ_CHECK(decode_line(line, back) && back == bytes, line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    korvo_test::MailTree& tree = korvo_fuzz::tree("GSC");
    using namespace korvo::client;
    const bool break_lines = (data[0] & 1) != 0;
    const bool all_base64 = (data[0] & 2) != 0;
    std::vector<std::string> parts;
    std::string_view rest = korvo_fuzz::text(data + 1, size - 1);
    while (parts.size() <= kMaxFiles) {
        std::size_t cut = rest.find('\xFF');
        parts.emplace_back(rest.substr(0, cut));
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    check_base64_line(parts[0]);

    std::string temp;
    FUZZ_CHECK(write_body_text(parts[0], break_lines, temp) == 1, temp);
    const std::string written = korvo_test::read_file(plat::host_path(temp));
    if (break_lines) {
        FUZZ_CHECK(without_blanks_and_line_ends(written) == without_blanks_and_line_ends(parts[0]),
                   written);
    } else {
        FUZZ_CHECK(written == parts[0] + "\r\n", written);
    }

    clear_attachments();
    std::vector<std::string> files;  // newest first, as the parts are written
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string path = tree.root() + "/attach" + std::to_string(i) + ".dat";
        korvo_test::write_file(path, parts[i]);
        add_attachment(0, path);
        ++attachment_count;
        files.insert(files.begin(), parts[i]);
    }
    client_state.options.opt_attach = all_base64;
    FUZZ_CHECK(append_attachments(0, temp), temp);
    if (all_base64 && !files.empty()) {
        const std::vector<std::string> lines =
            lines_of(korvo_test::read_file(plat::host_path(temp)).substr(written.size()));
        std::vector<std::string> decoded;
        bool in_part = false, in_text = false;
        for (const std::string& line : lines) {
            if (line == std::string("--") + kMimeBoundary) {
                decoded.emplace_back();
                in_part = true;
                in_text = false;
            } else if (in_part && !in_text) {
                in_text = line.empty();
            } else if (in_text) {
                FUZZ_CHECK(decode_line(line, decoded.back()), line);
            }
        }
        FUZZ_CHECK(decoded.size() == files.size(), temp);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const bool binary = attachment_list[i].binary;
            FUZZ_CHECK(decoded[i] == (binary ? files[i] : text_mode(files[i])), files[i]);
        }
    }
    plat::remove_file(temp);
    clear_attachments();
    return 0;
}
