// Queue entry files: reading the tag lines and rewriting an entry with the recipients that
// remain. The rewrite goes through a temporary file beside the entry and a rename, so at
// every moment the spool holds either the old entry or the complete new one; the temporary
// name begins with "~" and so is never taken for a queue entry by a spool scan. Failures are
// return values (a rewrite whose directory sync fails counts as failed) (the queue runner logs
// them). A recipient's report requests are written back after its address. Re-entrant; the
// caller holds the entry's lock.
#include "delivery/spool.h"

#include <memory>
#include <string>

#include "common/config.h"
#include "common/dsn.h"
#include "common/queue_line.h"
#include "common/spool_pair.h"
#include "platform/file.h"
#include "platform/files.h"

namespace korvo {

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

bool reserve_rewrite(std::string_view path, std::size_t recipients) {
    const std::string temp = rewrite_temp_name(path);
    auto file = plat::File::open(temp, "wbn");  // a name made up here: no search in other cases
    if (!file) return false;
    // Q, T and S lines and one R line per recipient, each at most one reader's line.
    const std::string room((recipients + 3) * kQueueLineSize, ' ');
    bool ok = file->write(room);
    ok = file->close() && ok;
    if (!ok) plat::remove_file(temp);
    return ok;
}

void drop_rewrite(std::string_view path) {
    // Tested as written first: most entries never had one, and a name that is not there
    // would be searched for in other cases.
    const std::string temp = rewrite_temp_name(path);
    if (plat::file_exists_as_written(temp)) plat::remove_file(temp);
}

bool rewrite_queue_entry(std::string_view path, const std::string& body_path, unsigned run_count,
                         const std::string& sender, const recipient_list& list) {
    const std::string temp = rewrite_temp_name(path);
    // Written over the room reserved for it, when there is some: a full disk cannot fail it.
    auto file = plat::File::open(temp, "r+n");
    if (!file) file = plat::File::open(temp, "wn");
    if (!file) return false;
    // Values are written as they are: a zero byte read from an entry stays in its line (and
    // a recipient keeps the host behind it).
    bool ok =
        file->write("Q" + body_path + "\nT" + std::to_string(run_count) + "\nS" + sender + "\n");
    for (const recipient_record* r = list.first; ok && r && r != list.tail; r = r->next)
        ok = file->write(recipient_line("R<" + r->user + "@" + r->host + ">", r->dsn) + "\n");
    ok = ok && file->flush() && file->truncate(file->tell());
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
