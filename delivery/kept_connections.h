// Connections the SMTP client keeps open after a delivery, so that the next entries for the
// same destination go over them (RSET, then the next transaction) instead of each entry
// opening its own. Only a program that delivers entry after entry (the agent) turns keeping
// on; korvo1's single sends close as before. Bounded: at most kKeptConnectionsAtMost
// connections (one per destination and route), each used for at most
// kKeptTransactionsAtMost transactions and kKeptSecondsAtMost seconds after it was opened.
// A program has one SMTP session at a time, so a destination never sees more of its
// connections at once than there are agents. A store only: the SMTP client takes and
// gives connections and says QUIT on them. Runs on the loop's thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/winsock.h"

namespace korvo {

inline constexpr std::size_t kKeptConnectionsAtMost = 4;
inline constexpr int kKeptTransactionsAtMost = 100;
inline constexpr int kKeptSecondsAtMost = 60;

struct KeptConnection {
    ws::SOCKET socket = ws::INVALID_SOCKET;
    std::string destination;  // the domain (direct) or the gateway's name
    int route = 0;
    std::string peer;  // the host connected to
    int transactions = 0;
    std::chrono::steady_clock::time_point opened{};
};

void keep_connections(bool on);
bool keeping_connections();
// The kept connection for the destination and route, taken out of the store.
std::optional<KeptConnection> take_kept_connection(const std::string& destination, int route);
// Past its bound of transactions or of time: ended, not used again.
bool used_up(const KeptConnection& connection);
// Keeps a connection after a transaction that went through; false when it may not be kept
// (keeping off, used up, the store full): the caller ends it.
bool keep_connection(KeptConnection connection);
// Every connection of the store, which is left empty: the caller ends them.
std::vector<KeptConnection> take_all_kept_connections();
bool has_kept_connections();

}  // namespace korvo
