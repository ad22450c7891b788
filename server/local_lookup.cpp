// Reads aliases, USERS.SYS and list files for the recipient check (see local_lookup.h).
#include "server/local_lookup.h"

#include "common/config.h"
#include "platform/file.h"
#include "platform/text.h"

namespace korvo::server {

namespace {

std::string cut_at(std::string s, char c) {
    if (auto p = s.find(c); p != std::string::npos) s.resize(p);
    return s;
}

}  // namespace

std::optional<std::string> alias_value(std::string_view name) {
    if (name.empty()) return std::nullopt;
    std::string value = ini_string("_aliases", name, "", kAliasValueSize);
    if (value.empty()) return std::nullopt;
    return value;
}

bool names_list_file(std::string_view value) {
    return value.find('\\') != std::string_view::npos || value.find('/') != std::string_view::npos;
}

std::optional<std::vector<std::string>> list_members(std::string_view path) {
    auto file = plat::File::open(path, "r");
    if (!file) return std::nullopt;
    std::vector<std::string> members;
    std::string piece;
    while (file->gets(piece, kListLineSize)) {
        std::string line = cut_at(cut_at(piece, '\n'), '>');
        if (auto lt = line.find('<'); lt != std::string::npos) line.erase(0, lt + 1);
        members.push_back(line);
    }
    return members;
}

std::optional<bool> registered_user(std::string_view name) {
    auto file = plat::File::open(mail_config.users_sys_path, "r");
    if (!file) return std::nullopt;
    std::string piece;
    bool found = false;
    while (!found && file->gets(piece, kUserLineSize)) {
        found = plat::equal_nocase(cut_at(piece, '\n'), name);
    }
    return found;
}

}  // namespace korvo::server
