// Lookup of users, aliases and lists, and the envelope writer of new messages.
#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"

namespace korvo {

inline constexpr int kAliasDepthLimit = 16;

void write_envelope_line(plat::File& entry, char tag, std::string_view address);
void expand_address(plat::File& entry, char tag, std::string_view address);
int expand_address_list(plat::File& entry, std::string_view list);

}  // namespace korvo
