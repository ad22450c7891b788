// The attachment list and the MIME parts of the attachments. A part is base64 when the file
// is binary, OPT_ATTACH asks for text files to be encoded too, or OPT_7BIT for a text that is
// not ASCII; a text part that is not ASCII is labelled utf-8; text files are read in text
// mode (CR LF becomes LF) for both kinds of part. A file that cannot be opened is skipped
// without a message; a write that fails, or a file that cannot be read to its end, fails the
// whole append. Not re-entrant (program-wide list).
#include "client/attachments.h"

#include <new>

#include "client/state.h"
#include "common/base64.h"
#include "common/config.h"
#include "common/log.h"
#include "common/mime_text.h"
#include "platform/file.h"

namespace korvo::client {

std::vector<attachment> attachment_list;
std::uint16_t attachment_count = 0;

namespace {

bool is_text_byte(unsigned char b) {
    return b == 9 || b == 10 || b == 12 || b == 13 || b >= 32;
}

// Reads up to n bytes, repeating short reads until n are together or the file ends.
int read_full(plat::File& file, unsigned char* buffer, int n) {
    int total = 0;
    while (total < n) {
        int got = file.read(reinterpret_cast<char*>(buffer) + total, n - total);
        if (got <= 0) break;
        total += got;
    }
    return total;
}

bool write_part_header(plat::File& out, const char* type, const std::string& name,
                       const char* encoding) {
    return out.printf("--%s\n", kMimeBoundary) &&
           out.printf("Content-Type: %s; %s\n", type, mime_parameter("name", name).c_str()) &&
           out.printf("Content-Transfer-Encoding: %s\n\n", encoding);
}

// The type of a text attachment: with its charset when it is not ASCII.
const char* text_type(const attachment& a) {
    return is_ascii_file(a.path) ? "text/plain" : "text/plain; charset=utf-8";
}

// The parts below return false when a write failed or the file could not be read to its
// end; a file that cannot be opened at all is left out (true).
bool append_base64_part(plat::File& out, const attachment& a) {
    auto in = plat::File::open(a.path, a.binary ? "rb" : "r");
    if (!in) return true;
    if (!write_part_header(out, a.binary ? "application/octet-stream" : text_type(a),
                           file_name_part(a.path), "base64"))
        return false;
    unsigned char chunk[kBase64ChunkBytes];
    int got;
    while ((got = read_full(*in, chunk, kBase64ChunkBytes)) > 0) {
        if (!out.write(base64_line(chunk, static_cast<std::size_t>(got)) + "\n")) return false;
    }
    return !in->error();
}

bool append_text_part(plat::File& out, const attachment& a) {
    auto in = plat::File::open(a.path, "r");
    if (!in) return true;
    if (!write_part_header(out, text_type(a), file_name_part(a.path), "binary")) return false;
    std::string piece;
    while (in->gets(piece, kTextPartPiece))
        if (!out.write(piece)) return false;
    return !in->error() && out.write("\n");
}

}  // namespace

int is_binary_file(std::string_view path) {
    auto file = plat::File::open(path, "rb");
    if (!file) return 0;
    std::string block(kBinaryProbeBytes, '\0');
    int got = file->read(block.data(), kBinaryProbeBytes);
    block.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    for (char c : block)
        if (!is_text_byte(static_cast<unsigned char>(c))) return 1;
    // Bytes above 127 are text only as UTF-8; the block may end inside a character.
    return is_utf8(block, true) ? 0 : 1;
}

bool is_ascii_file(std::string_view path) {
    auto file = plat::File::open(path, "rb");
    if (!file) return true;
    std::string block(kBinaryProbeBytes, '\0');
    int got;
    while ((got = file->read(block.data(), kBinaryProbeBytes)) > 0)
        if (!is_ascii(std::string_view(block).substr(0, static_cast<std::size_t>(got))))
            return false;
    return true;
}

int add_attachment(plat::HWND owner, std::string_view path) {
    client_state.options.opt_attach = ini_int(program_settings.user_id, "OPT_ATTACH", 0) != 0;
    try {
        attachment record;
        try {
            record.path.assign(path);
        } catch (const std::bad_alloc&) {
            log_line(owner, "memalloc for fname failed");
            return 0;
        }
        record.binary = is_binary_file(record.path) != 0;
        attachment_list.insert(attachment_list.begin(), std::move(record));
    } catch (const std::bad_alloc&) {
        log_line(owner, "memalloc for tptr failed");
        return 0;
    }
    return 1;
}

void clear_attachments() {
    attachment_list.clear();
    attachment_count = 0;
}

std::string base64_line(const unsigned char* data, std::size_t length) {
    return base64_encode(data, length);
}

std::string file_name_part(std::string_view path) {
    std::size_t cut = path.rfind('\\');
    if (cut == std::string_view::npos) cut = path.rfind('/');
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

bool append_attachments(plat::HWND, const std::string& temp_file) {
    auto out = plat::File::open(temp_file, "a");
    if (!out) return false;
    bool ok = out->write("\n");
    for (const attachment& a : attachment_list) {
        if (!ok) break;
        // A text in 8 bits goes as base64 too when the user asks for 7-bit messages.
        if (client_state.options.opt_attach || a.binary ||
            (client_state.options.opt_7bit && !is_ascii_file(a.path)))
            ok = append_base64_part(*out, a);
        else
            ok = append_text_part(*out, a);
    }
    return out->close() && ok;
}

}  // namespace korvo::client
