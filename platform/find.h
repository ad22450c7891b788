// Directory search over a DOS pattern such as "C:\MAIL\SPOOL\q*.*": normal files only,
// names matched without case ("q*.*" also matches a name without extension). The state
// lives between calls, so a spool walk can go on one entry per window message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace plat {

class FindState {
public:
    // Starts a search; returns the first matching file name (without directory) or false.
    bool first(std::string_view dos_pattern, std::string& name);
    bool next(std::string& name);

private:
    std::string dir_;  // the Linux directory searched
    std::vector<std::string> names_;
    std::size_t index_ = 0;
};

}  // namespace plat
