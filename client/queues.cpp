// Process All and Show Queues over the spool's queue entries (names matching "q*.*").
// The walk goes on over one directory listing while entries are processed, so entries that
// the runs create or rewrite may or may not be met again in the same pass.
#include "client/queues.h"

#include <string>

#include "common/config.h"
#include "common/log.h"
#include "delivery/queue_runner.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/find.h"

namespace korvo::client {
namespace {

std::string entry_pattern() {
    return mail_config.spool_dir + "\\q*.*";
}
std::string entry_path(const std::string& name) {
    return mail_config.spool_dir + "\\" + name;
}

}  // namespace

int process_all_queues(plat::HWND owner) {
    plat::FindState find;
    std::string name;
    int count = 0;
    for (bool found = find.first(entry_pattern(), name); found; found = find.next(name)) {
        std::string path = entry_path(name);
        log_text(owner, path);
        process_queue_entry(path);
        ++count;
        plat::yield_briefly();
    }
    return count;
}

int list_queues(plat::HWND owner) {
    plat::FindState find;
    std::string name;
    int count = 0;
    for (bool found = find.first(entry_pattern(), name); found; found = find.next(name)) {
        std::string path = entry_path(name);
        log_text(owner, path);
        auto file = plat::File::open(path, "r");
        if (!file) continue;
        std::string piece;
        while (file->gets(piece, kListPiece)) {
            std::size_t lf = piece.find('\n');
            if (lf != std::string::npos) piece.resize(lf);
            log_line(owner, "  %s", piece.c_str());
        }
        ++count;
    }
    return count;
}

}  // namespace korvo::client
