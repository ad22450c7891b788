// Queue entry files of the spool: the reader (tag lines Q, T, S and R, read in pieces of at
// most 199 characters, the last Q, S and T counting) and the safe rewrite
// that never loses the remaining recipients. Failures are return values; the caller logs.
// Re-entrant; the caller holds the entry's lock.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "delivery/recipients.h"

namespace korvo {

struct queue_entry {
    bool has_body = false;    // a Q line was read
    bool has_sender = false;  // an S line was read
    std::string body_path;
    bool body_outside_spool = false;  // the last Q line names a file elsewhere: damaged
    std::string sender;
    unsigned run_count = 0;               // the T line, 0 without one
    std::vector<std::string> recipients;  // each R line's text, in file order
};

// The value of a T line: its leading decimal digits, 0 when there are none.
unsigned parse_run_count(std::string_view text);

// Reads the entry, handing each line's tag and value to the visitor in file order (also the
// lines of other tags); fills entry as it goes. A Q line whose body is not in the spool
// marks the entry damaged (body_outside_spool). False when the file cannot be opened.
bool read_queue_entry(std::string_view path, queue_entry& entry,
                      const std::function<void(char tag, const std::string& value)>& visit = {});

// Makes the file the rewrite of the entry at path will be written into, as large as that
// rewrite can be for this many recipients, so that a full disk stops a run before it
// delivers anything rather than at its rewrite (which would leave the old entry and deliver
// the same recipients again). False when it cannot be made; nothing is left behind then.
bool reserve_rewrite(std::string_view path, std::size_t recipients);
// Removes that file, or one an earlier run left, when no rewrite came (the entry was
// removed, or the run gave up).
void drop_rewrite(std::string_view path);

// Writes "Q", "T<run_count>", "S" and one "R<user@host>" line per record of the list under
// a temporary name beside the entry (one that never matches "q*.*"), synced, then renames it
// over the entry and syncs the spool directory. False when any step fails: the old entry is
// left as it was, or (the directory's sync failing after the rename) the new one is in place
// but may not survive a crash.
bool rewrite_queue_entry(std::string_view path, const std::string& body_path, unsigned run_count,
                         const std::string& sender, const recipient_list& list);

// The temporary name the rewrite uses for this entry.
std::string rewrite_temp_name(std::string_view path);

}  // namespace korvo
