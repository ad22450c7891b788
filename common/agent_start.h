// The argument with which korvod hands the delivery agent several queue entries in one start:
// "korvod1 --entries [--local] ENTRY ENTRY ...", each full path an argument of its own. Shared by
// the server, which starts it, and the agent, which reads it.
#pragma once

#include <string_view>

namespace korvo {

inline constexpr std::string_view kEntriesSwitch = "--entries";
// After kEntriesSwitch: only the entries' recipients on this host are delivered, the others are
// left in the entry, untouched, for another agent; such an agent never waits on the network.
inline constexpr std::string_view kLocalOnlySwitch = "--local";

}  // namespace korvo
