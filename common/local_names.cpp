// Reading aliases, USERS.SYS and list files (see local_names.h).
#include "common/local_names.h"

#include "common/config.h"
#include "platform/file.h"
#include "platform/text.h"

namespace korvo {

bool find_alias(std::string_view name, int size, std::string& value) {
    if (name.empty()) return false;
    value = ini_string("_aliases", name, "", size);
    return !value.empty();
}

bool names_list_file(std::string_view value) {
    return value.find('\\') != std::string_view::npos || value.find('/') != std::string_view::npos;
}

std::string bare_name_host(std::string_view address) {
    std::size_t cut = address.find('-');
    if (cut == std::string_view::npos) cut = address.find('=');
    std::string section(address.substr(0, cut));
    if (!ini_string(section, "MAILADDR", nullptr, kMailAddrReadSize).empty()) return kLocalHost;
    return ini_string("_SMTP", "DEFHOST", kLocalHost, kDefHostReadSize);
}

std::optional<bool> registered_user(std::string_view name) {
    auto file = plat::File::open(mail_config.users_sys_path, "r");
    if (!file) return std::nullopt;
    std::string piece;
    while (file->gets(piece, kUsersLineSize)) {
        std::string_view line(piece);
        if (const auto nl = line.find('\n'); nl != std::string_view::npos)
            line = line.substr(0, nl);
        if (plat::equal_nocase(line, name)) return true;
    }
    return false;
}

std::optional<std::vector<std::string>> list_file_lines(std::string_view path) {
    auto file = plat::File::open(path, "r");
    if (!file) return std::nullopt;
    std::vector<std::string> lines;
    std::string piece;
    while (file->gets(piece, kListLineSize))
        lines.push_back(piece);
    return lines;
}

}  // namespace korvo
