// The queue runner: handles one queue entry completely (lock, read, delivery passes, limits,
// notices, rewrite or removal, unlock).
#pragma once

#include <string_view>

#include "common/queue_line.h"

namespace korvo {

inline constexpr int kUnresolvedRunLimit = 3;
inline constexpr int kFailedRunLimit = 20;

int process_queue_entry(std::string_view path);

}  // namespace korvo
