// Program-wide state of the korvod SMTP server: its settings, the fixed table of 20
// connection slots and the few counters around them. One instance of each per program,
// living for the whole run; tests reset them with reset_server_state(). Single-threaded:
// only the event loop's thread touches these (the fsync workers never see a session).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/spool_pair.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/types.h"
#include "platform/winsock.h"

namespace korvo::server {

// Fixed limits, applied where the input arrives.
inline constexpr int kSessionSlots = 20;
inline constexpr int kReceiveAreaSize = 512;
inline constexpr int kReceiveHoldLimit = 510;  // bytes ever held, so a zero always fits
inline constexpr int kLongLineLimit = 504;     // more than this without LF is a line
inline constexpr int kFileNameSize = 144;
inline constexpr int kListenBacklog = 128;
inline constexpr int kIdleTicksLimit = 5;  // minutes of silence before 421
inline constexpr int kDefaultPort = 25;

// Window messages and commands of the server.
inline constexpr plat::UINT WM_SMTP_ACCEPT = 1025;
inline constexpr plat::UINT WM_SMTP_EVENT = 1026;
inline constexpr plat::UINT WM_SMTP_LINE = 1027;
// Resumes a connection whose input was held back (wParam slot, lParam connection id).
inline constexpr plat::UINT WM_SMTP_RESUME = 1028;
inline constexpr plat::UINT kCmdStartListener = 7001;
inline constexpr plat::UINT kCmdStopListener = 7002;
inline constexpr plat::UINT kCmdQueueStatus = 7003;
inline constexpr plat::UINT kCmdDropConnections = 1100;
inline constexpr plat::UINT kCmdQueueDialog = 102;
inline constexpr plat::UINT kCmdExit = 1000;
inline constexpr plat::UINT kCmdAbout = 1010;
inline constexpr plat::UINT kCmdOptions = 1090;
inline constexpr plat::UINT kQueueTimerId = 15;
inline constexpr plat::UINT kQueueTimerPeriodMs = 60000;

// Transaction states of a connection.
inline constexpr int kStateIdle = 0;
inline constexpr int kStateData = 1;
inline constexpr int kStateSender = 2;
inline constexpr int kStateRecipient = 4;
inline constexpr int kStateReserved = 99;

// How a received line was ended on the wire.
enum class LineEnd { crlf, lf, none };

// Why a connection's input is held back while other connections go on.
enum class Hold {
    none,
    sync,       // its message is being made durable; 250 follows
    lock_slot,  // its MAIL waits for a free lock slot
};

struct SmtpSession {
    ws::SOCKET socket = ws::INVALID_SOCKET;
    ws::SockAddrIn peer;
    int session_state = kStateIdle;
    int recipient_count = 0;
    int receive_count = 0;
    // The transaction's queue entry ("hdrfp") and body file ("bdyfp"), their names and the
    // entry's lock; the names stay for the status listing after the transaction ends.
    spool_pair pair;
    std::array<char, kReceiveAreaSize> receive_area{};

    // Bookkeeping of this port (not part of the stored formats).
    std::uint32_t connection_id = 0;  // changes with every accept
    bool line_active = false;         // a line of this connection is being interpreted
    bool events_held = false;         // notifications arrived meanwhile
    Hold hold = Hold::none;
    std::string parked_line;  // the line to interpret again when the hold ends
    LineEnd parked_end = LineEnd::crlf;
    LineEnd last_end = LineEnd::crlf;  // how the previous line was ended
    bool write_failed = false;         // a spool write of this transaction failed
    int idle_ticks = 0;
    std::string peer_name;  // reverse-lookup result, cached for the connection
    bool quit_seen = false;
};

struct ServerSettings {
    int queue_interval = 30;  // [_SMTP] TIMER
    bool verbose_mode = true;
    bool debug_mode = false;
    bool console_filter = false;
    bool accept_any = false;
    bool remote_lists = true;
    int queue_mail = 1;
    int port = kDefaultPort;  // [_SMTP] PORT
    std::string listen;       // [_SMTP] LISTEN: the address to listen on; empty for all
    std::string relay_nets;   // [_SMTP] RELAYNETS
};

struct ServerState {
    plat::HWND main_window = 0;
    plat::WndProc saved_window_procedure;
    ws::SOCKET listen_socket = ws::INVALID_SOCKET;
    bool listener_paused = false;  // accept notifications off while every slot is busy
    int connection_count = 0;
    std::array<SmtpSession, kSessionSlots> session_table;
    int queue_countdown = 2;
    int reply_busy = 0;
    std::uint32_t next_connection_id = 1;
    std::string spool_host_dir;  // the spool directory as a Linux path (for fsync)
};

extern ServerSettings server_settings;
extern ServerState server_state;

// Reads server_settings from KORVO.INI and hands the logging switches to the log module.
void read_server_settings();
// Copies the logging switches of server_settings into the log module's settings.
void apply_log_settings();
void reset_server_state();

// A slot is free when it has no socket, is not being accepted into and no message of its
// last connection is still being made durable.
bool slot_is_free(const SmtpSession& s);
// The slot index of the connection on socket s, or -1.
int find_slot(ws::SOCKET s);
// Number of lock slots the sessions hold.
int locks_held();

}  // namespace korvo::server
