// The mail tree korvocfg works on, settled before any command: a configuration must exist
// (without one nothing is created, rather than a tree in the Windows directory's default
// place), and root works on a tree another user owns as that user, so that every file and
// directory it writes stays the owner's and the programs running as the owner can lock and
// rewrite them.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "admin/admin.h"
#include "common/config.h"
#include "common/exit_status.h"
#include "platform/files.h"
#include "platform/profile.h"

namespace korvo::admin {
namespace {

constexpr const char* kIniName = "KORVO.INI";

// Takes the user and group of the tree's owner for good; a failure is the returned text.
std::string become(uid_t uid, gid_t gid) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
        return std::strerror(errno);
    return "";
}

}  // namespace

bool configuration_exists() {
    if (plat::file_exists(kIniName)) return true;
    const std::string ini = plat::windows_dir_name() + "/" + kIniName;
    if (plat::file_exists(ini)) return true;
    report_failure(kExitConfig, "no configuration: " + ini +
                                    " does not exist (write it first, see korvo.ini(5))");
    return false;
}

int settle_tree() {
    const std::string ini = plat::profile_host_path(mail_config.ini_path);
    struct stat ini_st {};
    if (::stat(ini.c_str(), &ini_st) != 0) {
        report_failure(kExitConfig, "no configuration: " + ini + " cannot be read");
        return exit_status(kExitConfig);
    }
    if (::geteuid() == 0) {
        struct stat tree {};
        const bool have_tree = ::stat(plat::host_path(mail_config.mail_dir).c_str(), &tree) == 0;
        const struct stat& owner = have_tree ? tree : ini_st;
        if (owner.st_uid != 0) {
            if (std::string failure = become(owner.st_uid, owner.st_gid); !failure.empty()) {
                report_failure(kExitConfig, "the tree belongs to uid " +
                                                std::to_string(owner.st_uid) +
                                                ", whose identity cannot be taken: " + failure);
                return exit_status(kExitConfig);
            }
        }
    }
    // The tree's own directories, as every program creates them at start.
    for (const std::string* dir :
         {&mail_config.mail_dir, &mail_config.users_dir, &mail_config.cfg_dir})
        plat::make_dir(*dir);
    return 0;
}

}  // namespace korvo::admin
