// Reserving a new spool pair: the first free number from the time's low 16 bits upward
// (wrapping at FFFF), its entry locked and both files created exclusively. A number is free
// when neither file nor the entry's lock file exists; a file another program creates first
// makes us move on. Failures are logged and returned as 0. Re-entrant.
#include "delivery/spool_pair.h"

#include <cstdio>

#include "common/config.h"
#include "common/lock.h"
#include "common/log.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/process.h"

namespace korvo {

namespace {

constexpr unsigned kPairNumbers = 0x10000;

struct PairFormat {
    const char* entry;
    const char* body;
};

PairFormat pair_format(spool_pair_kind kind) {
    if (kind == spool_pair_kind::client) return {"%s\\QHDR%04X.GSC", "%s\\DBDY%04X.GSC"};
    return {"%s\\QHER%04X.GSE", "%s\\DBER%04X.GSE"};
}

std::string pair_name(const char* format, unsigned number) {
    const std::string& dir = mail_config.spool_dir;
    std::string out(dir.size() + 16, '\0');
    int n = std::snprintf(out.data(), out.size(), format, dir.c_str(), number & 0xFFFF);
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

bool create_exclusive(const std::string& path) {
    auto file = plat::File::open(path, "wx");
    return file && file->close();
}

}  // namespace

spool_pair spool_pair_names(spool_pair_kind kind, unsigned number) {
    PairFormat format = pair_format(kind);
    spool_pair pair;
    pair.number = number & 0xFFFF;
    pair.entry_path = pair_name(format.entry, pair.number);
    pair.body_path = pair_name(format.body, pair.number);
    return pair;
}

int reserve_spool_pair(spool_pair_kind kind, std::time_t now, spool_pair& pair) {
    unsigned start = static_cast<unsigned>(now) & 0xFFFF;
    for (unsigned i = 0; i < kPairNumbers; ++i) {
        spool_pair candidate = spool_pair_names(kind, start + i);
        if (plat::file_exists(candidate.entry_path) || plat::file_exists(candidate.body_path) ||
            plat::file_exists(lock_file_name(candidate.entry_path)))
            continue;
        candidate.lock_slot = lock_acquire(plat::owner_number(), candidate.entry_path);
        if (!candidate.lock_slot) return 0;  // the lock layer has logged why
        const std::string* failed = nullptr;
        if (!create_exclusive(candidate.entry_path)) {
            failed = &candidate.entry_path;
            release_spool_pair(candidate);
        } else if (!create_exclusive(candidate.body_path)) {
            failed = &candidate.body_path;
            plat::remove_file(candidate.entry_path);
            release_spool_pair(candidate);
        }
        if (!failed) {
            pair = candidate;
            return 1;
        }
        // Another program won the name: try the next. Anything else will not go away.
        if (!plat::file_exists(*failed)) {
            log_line(plat::main_window(), "[E] failed to create %s", failed->c_str());
            return 0;
        }
    }
    log_line(plat::main_window(), "[E] no free spool pair for %s",
             pair_name(pair_format(kind).entry, start).c_str());
    return 0;
}

void release_spool_pair(spool_pair& pair) {
    if (pair.lock_slot) lock_release(pair.lock_slot);
    pair.lock_slot = 0;
}

void discard_spool_pair(spool_pair& pair) {
    plat::remove_file(pair.entry_path);
    plat::remove_file(pair.body_path);
    release_spool_pair(pair);
}

}  // namespace korvo
