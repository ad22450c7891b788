// Directory search over DOS patterns. The names are read once when the search starts and
// sorted, so a walk is deterministic; next() skips names that have gone since (an entry
// removed by the walk itself is never returned as a ghost).
#include "platform/find.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/files.h"
#include "platform/text.h"

namespace plat {
namespace {

// '*' matches any run of characters, '?' any one; letters compare without case.
bool wildcard_match(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern[p] == '?' || plat::ascii_lower(pattern[p]) == plat::ascii_lower(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// DOS rule: "name.*" also matches a name without any extension.
bool dos_match(std::string_view pattern, std::string_view name) {
    if (wildcard_match(pattern, name)) return true;
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
        name.find('.') == std::string_view::npos)
        return wildcard_match(pattern.substr(0, pattern.size() - 2), name);
    return false;
}

bool is_regular(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string dir_of(std::string_view dos_pattern, std::string_view* name_pattern) {
    std::size_t cut = dos_pattern.find_last_of("\\/");
    if (cut == std::string_view::npos) {
        std::size_t colon = dos_pattern.size() >= 2 && dos_pattern[1] == ':' ? 2 : 0;
        *name_pattern = dos_pattern.substr(colon);
        return colon ? host_path(dos_pattern.substr(0, 2)) : std::string(".");
    }
    *name_pattern = dos_pattern.substr(cut + 1);
    return host_path(cut == 0 ? dos_pattern.substr(0, 1) : dos_pattern.substr(0, cut));
}

}  // namespace

bool FindState::first(std::string_view dos_pattern, std::string& name) {
    names_.clear();
    index_ = 0;
    std::string_view pattern;
    dir_ = dir_of(dos_pattern, &pattern);
    if (DIR* d = ::opendir(dir_.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string_view entry = e->d_name;
            if (entry.empty() || entry[0] == '.') continue;  // hidden, "." and ".."
            if (dos_match(pattern, entry) && is_regular(dir_ + "/" + e->d_name))
                names_.emplace_back(entry);
        }
        ::closedir(d);
    }
    std::sort(names_.begin(), names_.end());
    return next(name);
}

bool FindState::next(std::string& name) {
    while (index_ < names_.size()) {
        const std::string& candidate = names_[index_++];
        if (is_regular(dir_ + "/" + candidate)) {
            name = candidate;
            return true;
        }
    }
    return false;
}

}  // namespace plat
