// The body's form for one peer (see outgoing_body.h).
#include "delivery/outgoing_body.h"

#include <optional>

#include "common/log.h"
#include "delivery/seven_bit.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/files.h"

namespace korvo {

namespace {

// Gives nullopt when the file cannot be opened and also when a read error ends the loop, so half a
// text is never judged; an empty file gives an empty string.
std::optional<std::string> read_whole(const std::string& path) {
    auto file = plat::File::open(path, "rb");
    if (!file) return std::nullopt;
    std::string text;
    std::string block(64 * 1024, '\0');
    for (int got; (got = file->read(block.data(), static_cast<int>(block.size()))) > 0;)
        text.append(block.data(), static_cast<std::size_t>(got));
    if (file->error()) return std::nullopt;
    return text;
}

}  // namespace

OutgoingBody::OutgoingBody(const std::string& body_path, bool peer_takes_8bit) : path_(body_path) {
    const std::optional<std::string> text = read_whole(body_path);
    if (!text || !has_8bit(*text)) return;
    // The header ends at the first empty line, sought with CRLF ends first and then with bare LF.
    // With neither, end stays npos and substr takes the whole text as header.
    std::size_t end = text->find("\n\r\n");
    if (end == std::string::npos) end = text->find("\n\n");
    utf8_headers_ = has_8bit(std::string_view(*text).substr(0, end));
    if (peer_takes_8bit) {
        declare_8bit_ = true;
        return;
    }
    const std::optional<std::string> converted = to_seven_bit(*text);
    if (!converted) {
        unconvertible_ = true;
        return;
    }
    const std::string name = plat::temp_file_name("korvo7bit");
    auto out = plat::File::open(name, "wb");
    // close() belongs to the test because buffered bytes may fail to reach the disk only then.
    const bool written = out && out->write(*converted) && out->close();
    if (!written) {
        // No room for the copy: the peer gets nothing rather than 8-bit text it did not offer
        // to take; the delivery is tried again.
        log_line(plat::main_window(), "[E] failed to write file %s", name.c_str());
        plat::remove_file(name);
        path_.clear();
        return;
    }
    // Set only once the copy is complete; the destructor removes what this names, so the entry's
    // own body file is never deleted here.
    temporary_ = name;
    path_ = name;
    log_line(plat::main_window(), "[x] 8-bit text sent as quoted-printable");
}

OutgoingBody::~OutgoingBody() {
    if (!temporary_.empty()) plat::remove_file(temporary_);
}

}  // namespace korvo
