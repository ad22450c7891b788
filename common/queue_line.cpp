// Queue entry lines against the reader's limit (see queue_line.h).
#include "common/queue_line.h"

#include <algorithm>
#include <string>

#include "common/local_names.h"

namespace korvo {

std::size_t rewritten_recipient_length(std::string_view r_line) {
    std::string_view text = r_line.substr(std::min<std::size_t>(1, r_line.size()));
    std::string_view address = text.substr(0, text.find('>'));
    // What follows the ">" (a recipient's delivery report requests) is written back as it is.
    const std::size_t tail = text.size() - std::min(text.size(), address.size() + 1);
    if (const auto lt = address.find('<'); lt != std::string_view::npos)
        address = address.substr(lt + 1);
    // A source route keeps its user part and takes one of its hops as the host: never longer
    // than the route as written.
    if (!address.empty() && address[0] == '@' && address.find(':') != std::string_view::npos)
        address = address.substr(address.find(':') + 1);
    if (address.empty() || address.find('@') != std::string_view::npos) return r_line.size();
    const std::size_t rewritten = 4 + address.size() + bare_name_host(address).size() + tail;
    return std::max(rewritten, r_line.size());
}

bool queue_line_fits(std::string_view line) {
    if (line.size() > kQueueLineLimit) return false;
    return line.empty() || line[0] != 'R' || rewritten_recipient_length(line) <= kQueueLineLimit;
}

}  // namespace korvo
