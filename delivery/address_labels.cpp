// A-label forms of address paths (see address_labels.h).
#include "delivery/address_labels.h"

#include <algorithm>

#include "platform/winsock.h"

namespace korvo {

namespace {

bool ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
}

}  // namespace

std::optional<std::string> ascii_path(std::string_view path) {
    if (ascii(path)) return std::string(path);
    const std::size_t close = path.rfind('>');
    const std::string_view address = path.substr(0, close);
    const std::size_t at = address.rfind('@');
    if (at == std::string_view::npos || !ascii(address.substr(0, at))) return std::nullopt;
    const std::optional<std::string> domain = ws::ascii_domain(std::string(address.substr(at + 1)));
    if (!domain) return std::nullopt;
    std::string out(address.substr(0, at + 1));
    out += *domain;
    if (close != std::string_view::npos) out += path.substr(close);
    return out;
}

}  // namespace korvo
