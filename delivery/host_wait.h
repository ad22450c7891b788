// Remote hosts that took a connection and then let the reply timer run out are not tried
// again for a while, so a host that never answers holds an agent once, not for every entry
// that names it: the first time kFirstHostWait, and twice the last wait each time it times
// out again soon after one (up to kLongestHostWait). A session that goes through ends the
// wait. The spool's HOSTWAIT.TXT keeps this for every agent: one line "host until seconds"
// per change, appended, the last line of a host holding; past kHostWaitCompact bytes it is
// written again with the waits that still run. Agents that append at once lose nothing; two
// that rewrite it at once may lose a wait, which only means one more try. Loop thread only.
#pragma once

#include <cstdint>
#include <string>

namespace korvo {

inline constexpr const char* kHostWaitFile = "HOSTWAIT.TXT";
inline constexpr std::int64_t kFirstHostWait = 300;
inline constexpr std::int64_t kLongestHostWait = 4 * 3600;
inline constexpr std::int64_t kHostWaitCompact = 64 * 1024;

// Seconds before the host may be tried again; 0 when it may be tried now.
std::int64_t host_wait_left(const std::string& host);
void host_timed_out(const std::string& host);
void host_answered(const std::string& host);

}  // namespace korvo
