// Addresses for a peer that does not take SMTPUTF8: a domain in U-labels has an ASCII form,
// its A-labels (IDNA2008), which any peer takes; a local part in UTF-8 has none, so such an
// address still needs SMTPUTF8. Pure apart from the IDNA tables.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvo {

// "<user@domain>" with the domain written as A-labels; an ASCII path as it is. Nothing when
// the part before the last "@" holds 8-bit bytes or the domain is not a valid IDNA name.
std::optional<std::string> ascii_path(std::string_view path);

}  // namespace korvo
