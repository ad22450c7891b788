// The argument with which korvod hands the delivery agent several queue entries in one start:
// "korvod1 --entries ENTRY ENTRY ...", each full path an argument of its own. Shared by the
// server, which starts it, and the agent, which reads it.
#pragma once

#include <string_view>

namespace korvo {

inline constexpr std::string_view kEntriesSwitch = "--entries";

}  // namespace korvo
