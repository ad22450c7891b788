// The store of kept SMTP client connections (see kept_connections.h).
#include "delivery/kept_connections.h"

#include <algorithm>
#include <utility>

#include "platform/text.h"

namespace korvo {

namespace {

bool keeping = false;
std::vector<KeptConnection> kept;

}  // namespace

// Either bound is enough, and reaching it counts. The steady clock keeps the age right when the
// system time is changed.
bool used_up(const KeptConnection& c) {
    return c.transactions >= kKeptTransactionsAtMost ||
           std::chrono::steady_clock::now() - c.opened >= std::chrono::seconds(kKeptSecondsAtMost);
}

void keep_connections(bool on) {
    // Turning this off leaves the connections already stored open; take_all_kept_connections()
    // hands them out.
    keeping = on;
}

bool keeping_connections() {
    return keeping;
}

// Age is not checked here: a connection may have passed its bound while stored, which used_up()
// tells.
std::optional<KeptConnection> take_kept_connection(const std::string& destination, int route) {
    const auto it = std::find_if(kept.begin(), kept.end(), [&](const KeptConnection& c) {
        return c.route == route && plat::equal_nocase(c.destination, destination);
    });
    if (it == kept.end()) return std::nullopt;
    KeptConnection taken = std::move(*it);
    kept.erase(it);
    return taken;
}

// KeptConnection does not close its socket when destroyed, so after false the caller still needs
// the socket's number to end the connection.
bool keep_connection(KeptConnection connection) {
    if (!keeping || connection.socket == ws::INVALID_SOCKET || used_up(connection)) return false;
    if (kept.size() >= kKeptConnectionsAtMost) return false;
    kept.push_back(std::move(connection));
    return true;
}

std::vector<KeptConnection> take_all_kept_connections() {
    return std::exchange(kept, {});
}

bool has_kept_connections() {
    return !kept.empty();
}

}  // namespace korvo
