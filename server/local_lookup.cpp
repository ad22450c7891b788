// Aliases, USERS.SYS and list files for the recipient check (see local_lookup.h), read
// through the shared local name sources.
#include "server/local_lookup.h"

#include "common/local_names.h"

namespace korvo::server {

namespace {

// Returns the text unchanged when the character does not occur in it.
std::string cut_at(std::string s, char c) {
    if (auto p = s.find(c); p != std::string::npos) s.resize(p);
    return s;
}

}  // namespace

std::optional<std::string> alias_value(std::string_view name) {
    std::string value;
    if (!find_alias(name, kAliasValueSize, value)) return std::nullopt;
    return value;
}

bool names_list_file(std::string_view value) {
    // The qualification matters: an unqualified call would find this very function and recurse
    // without end. The same holds for registered_user below.
    return korvo::names_list_file(value);
}

ListMembers list_members(std::string_view path) {
    ListRead read = read_list(path);
    ListMembers list;
    list.fault = read.fault;
    for (const std::string& piece : read.lines) {
        std::string line = cut_at(cut_at(piece, '\n'), '>');
        if (auto lt = line.find('<'); lt != std::string::npos) line.erase(0, lt + 1);
        list.members.push_back(line);
    }
    return list;
}

std::optional<bool> registered_user(std::string_view name) {
    return korvo::registered_user(name);
}

}  // namespace korvo::server
