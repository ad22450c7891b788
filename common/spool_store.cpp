// The spool's use of the file store (see spool_store.h).
#include "common/spool_store.h"

#include <string>

#include "platform/file_store.h"
#include "platform/files.h"

namespace korvo {

void keep_spool_files_for_server(std::string_view spool_dir) {
    plat::keep_files_ahead(plat::host_path(spool_dir), kSpoolFilesAhead);
    (void)keep_spent_spool_files(spool_dir);  // without it, done files are simply removed
}

bool keep_spent_spool_files(std::string_view spool_dir) {
    return plat::keep_spent_files(plat::host_path(spool_dir) + "/" + kSpentDir);
}

void give_finished_spool_files(bool give) {
    plat::give_spent_files(give);
}

bool give_up_kept_spool_files() {
    return plat::give_up_kept_files() > 0;
}

void remove_spool_files_of_ended() {
    plat::remove_spent_files_of_ended();
}

}  // namespace korvo
