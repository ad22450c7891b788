// The queue as an administrator reads it (korvocfg queue, mailq): one block per queue entry
// with its name, the size of its text, its age and its sender, then each recipient with the
// entry's run count and the last reason it waits, as the log last names it; a total at the
// end. The same facts as JSON for scripts. Reads only; takes no lock, so an entry a run is
// rewriting may show as it was a moment before.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace korvo {

struct ListedRecipient {
    std::string address;
    unsigned runs = 0;
    std::string reason;  // "" when the log names none
};

struct ListedEntry {
    std::string id;  // the entry's file name
    std::string path;
    long long size = -1;  // bytes of its text; -1 when the body cannot be found
    long long age = 0;    // seconds since the entry was last written
    std::string sender;
    std::vector<ListedRecipient> recipients;
};

// The entries of the spool, oldest first; `now` dates them.
std::vector<ListedEntry> queue_entries(std::time_t now);
// The last reason the log lines give for a recipient that waits: the reply to its RCPT, or
// the text of the last line that names it. "" when none does.
std::string wait_reason(const std::vector<std::string>& log_lines, std::string_view address);

// Writes the listing (text, or JSON) and returns the exit status: 0, or 66 when the spool
// cannot be read.
int list_queue(std::FILE* out, bool json);

}  // namespace korvo
