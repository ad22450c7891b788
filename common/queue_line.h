// The lines of a queue entry as its reader takes them: pieces of at most kQueueLineSize - 1
// characters, line break included, so a longer line would come back as several lines (its
// tail taken for a line of its own). Every writer of queue entries checks its lines here
// before it writes them, also against what a queue run's rewrite makes of a recipient: a
// bare local name gains "@" and the host it is delivered at. Re-entrant.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvo {

inline constexpr int kQueueLineSize = 200;
// The characters a line may have before its line break.
inline constexpr std::size_t kQueueLineLimit = kQueueLineSize - 2;

// The length of an R line ("R<address>", perhaps with words after the ">") once a queue run
// has rewritten it as "R<user@host>" and the same words; the line's own length for an
// address that already names its host.
std::size_t rewritten_recipient_length(std::string_view r_line);
// Whether the line (without its line break) fits the reader as written and, for an R line,
// as a queue run rewrites it.
bool queue_line_fits(std::string_view line);

}  // namespace korvo
