// Process All and Show Queues over the spool's queue entries (names matching "q*.*"). Process
// All first removes the unfinished pairs of writers that died.
// The walk goes on over one directory listing while entries are processed, so entries that
// the runs create or rewrite may or may not be met again in the same pass.
#include "client/queues.h"

#include <string>

#include "common/config.h"
#include "common/log.h"
#include "common/spool_pair.h"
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

// Logs the path of every queue entry of the spool and hands it to work; counts those that
// work takes (returns true for).
template <typename Work>
int for_each_entry(plat::HWND owner, Work work) {
    plat::FindState find;
    std::string name;
    int count = 0;
    for (bool found = find.first(entry_pattern(), name); found; found = find.next(name)) {
        std::string path = entry_path(name);
        log_text(owner, path);
        if (work(path)) ++count;
    }
    return count;
}

}  // namespace

int process_all_queues(plat::HWND owner) {
    // First what writers that died left unfinished goes, as at every queue run.
    remove_abandoned_pairs();
    return for_each_entry(owner, [](const std::string& path) {
        process_queue_entry(path);
        plat::yield_briefly();
        return true;
    });
}

int list_queues(plat::HWND owner) {
    return for_each_entry(owner, [owner](const std::string& path) {
        auto file = plat::File::open(path, "r");
        if (!file) return false;
        std::string piece;
        while (file->gets(piece, kListPiece)) {
            std::size_t lf = piece.find('\n');
            if (lf != std::string::npos) piece.resize(lf);
            log_line(owner, "  %s", piece.c_str());
        }
        return true;
    });
}

}  // namespace korvo::client
