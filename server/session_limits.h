// What keeps korvod's slots from being held by anyone who connects: how many sessions one
// outside address or its network (an IPv4 /24, an IPv6 /64) may hold, the refusal of a client when
// every slot is busy, stress mode while most slots are in use (sessions outside DATA are closed
// after a short idle time and on their first error), and the error and junk-command limits of one
// session. A session closed by a limit gets a 421 and its reason is logged once. Loop thread only.
#pragma once

#include <cstdint>

#include "platform/winsock.h"
#include "server/state.h"

namespace korvo::server {

inline constexpr int kErrorLimit = 20;         // 5xx replies before the session is closed
inline constexpr int kJunkLimit = 100;         // commands moving no transaction, likewise
inline constexpr int kStressPercent = 80;      // of the slots in use: stress mode
inline constexpr int kStressIdleSeconds = 10;  // idle time under stress outside DATA
inline constexpr plat::UINT kStressTimerId = 16;
inline constexpr plat::UINT kStressTimerPeriodMs = 1000;

// Why a new connection from peer is refused at once, if it is: it would pass the peer limit
// of its address or of its network, an IPv4 /24 or an IPv6 /64 (the IPv4 loopback network
// and RELAYNETS exempt).
enum class PeerRefusal { none, address, network };
PeerRefusal peer_refusal(const ws::SockAddrIn& peer);

// A connection arrived while every slot is busy: it gets a 421 at once and is closed.
void refuse_busy(ws::SOCKET s, const ws::SockAddrIn& peer);

// A session came or went: stress mode is entered or left (and the change logged once).
void load_changed();
bool under_stress();
// Every second while under stress: sessions outside DATA idle for too long are closed.
void stress_tick();

// After a line was handled: closes a session past its error or junk limit. True when the
// session is being closed.
bool close_if_over_limits(int slot);
// The verb of a command that moved no transaction (or a command not known).
void count_junk(SmtpSession& s);
// A message was taken: the session's error and junk counts start over.
void message_taken(SmtpSession& s);

}  // namespace korvo::server
