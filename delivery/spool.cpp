// Queue entry files: reading the tag lines and rewriting an entry with the recipients that
// remain. The rewrite goes through a temporary file beside the entry and a rename, so at
// every moment the spool holds either the old entry or the complete new one; the temporary
// name begins with "~" and so is never taken for a queue entry by a spool scan. Failures are
// return values (a rewrite whose directory sync fails counts as failed) (the queue runner logs
// them). Re-entrant; the caller holds the entry's lock.
#include "delivery/spool.h"

#include <memory>

#include "common/config.h"
#include "delivery/queue_runner.h"
#include "platform/file.h"
#include "platform/files.h"

namespace korvo {

bool body_in_spool(std::string_view body_path) {
    const std::size_t sep = body_path.find_last_of("\\/");
    for (std::size_t at = 0; at <= body_path.size();) {
        std::size_t end = body_path.find_first_of("\\/", at);
        if (end == std::string_view::npos) end = body_path.size();
        if (body_path.substr(at, end - at) == "..") return false;
        at = end + 1;
    }
    const bool bare = sep == std::string_view::npos;
    const std::string_view name = bare ? body_path : body_path.substr(sep + 1);
    if (name.empty() || name == ".") return false;
    // A bare name is relative to the current directory.
    const std::string dir = plat::resolved_path(bare ? "." : body_path.substr(0, sep));
    if (dir.empty() || dir != plat::resolved_path(mail_config.spool_dir)) return false;
    return !plat::is_link(body_path);
}

unsigned parse_run_count(std::string_view text) {
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

bool read_queue_entry(std::string_view path, queue_entry& entry,
                      const std::function<void(char tag, const std::string& value)>& visit) {
    auto file = plat::File::open(path, "r");
    if (!file) return false;
    std::string piece;
    while (file->gets(piece, kQueueLineSize)) {
        if (std::size_t nl = piece.find('\n'); nl != std::string::npos) piece.erase(nl);
        if (piece.empty()) continue;
        const char tag = piece[0];
        const std::string value = piece.substr(1);
        switch (tag) {
            case 'Q':
                entry.has_body = true;
                entry.body_path = value;
                break;
            case 'S':
                entry.has_sender = true;
                entry.sender = value;
                break;
            case 'T':
                entry.run_count = parse_run_count(value);
                break;
            case 'R':
                entry.recipients.push_back(value);
                break;
            default:
                break;
        }
        if (visit) visit(tag, value);
    }
    // A body outside the spool would deliver any file the reader may read.
    entry.body_outside_spool = entry.has_body && !body_in_spool(entry.body_path);
    return true;
}

std::string rewrite_temp_name(std::string_view path) {
    std::size_t sep = path.find_last_of("\\/");
    std::size_t name_at = sep == std::string_view::npos ? 0 : sep + 1;
    std::string temp(path.substr(0, name_at));
    temp += '~';
    temp += path.substr(name_at);
    return temp;
}

bool rewrite_queue_entry(std::string_view path, const std::string& body_path, unsigned run_count,
                         const std::string& sender, const recipient_list& list) {
    const std::string temp = rewrite_temp_name(path);
    auto file = plat::File::open(temp, "w");
    if (!file) return false;
    bool ok = file->printf("Q%s\nT%u\nS%s\n", body_path.c_str(), run_count, sender.c_str());
    for (const recipient_record* r = list.first; ok && r && r != list.tail; r = r->next)
        ok = file->printf("R<%s@%s>\n", r->user.c_str(), r->host.c_str());
    ok = file->sync() && ok;
    ok = file->close() && ok;
    file.reset();
    if (!ok || !plat::rename_file(temp, path)) {
        plat::remove_file(temp);
        return false;
    }
    // The new entry is in place; without the directory's sync a crash could bring the old one
    // back, so the caller hears of it.
    return plat::sync_directory_of(path);
}

}  // namespace korvo
