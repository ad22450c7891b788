// Program-wide state of the korvod SMTP server: its settings, the fixed table of connection
// slots (SESSIONS of them in use, 20 unless set) and the few counters around them. One instance of
// each per program, living for the whole run; tests reset them with reset_server_state().
// Single-threaded: only the event loop's thread touches these (the fsync workers never see a
// session).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/spool_pair.h"
#include "platform/event.h"
#include "platform/file.h"
#include "platform/types.h"
#include "platform/winsock.h"
#include "server/auth.h"

namespace korvo::server {

struct AheadSync;

// Fixed limits, applied where the input arrives.
inline constexpr int kDefaultSessions = 20;    // [_SMTP] SESSIONS when not set
inline constexpr int kSessionSlotsMax = 256;   // the table's size: SESSIONS is at most this
inline constexpr int kReceiveHoldLimit = 510;  // command bytes ever held, so a zero always fits
inline constexpr int kLongLineLimit = 504;     // more than this without LF: a line too long
inline constexpr int kTextHoldLimit = 1000;    // a text line of 998 characters and its CR LF
inline constexpr int kTextBlockLimit = 65536;  // message text held at once, many lines
inline constexpr int kOutputHoldLimit = 4096;  // unsent reply bytes before input stops
inline constexpr int kFileNameSize = 144;
inline constexpr int kListenBacklog = 128;
inline constexpr int kIdleTicksLimit =
    5;  // minutes without a line (or without output) before close
inline constexpr int kDefaultPort = 25;
inline constexpr int kDefaultPeerLimit = 10;  // sessions one outside address (or /24) may hold

// Window messages and commands of the server.
inline constexpr plat::UINT WM_SMTP_ACCEPT = 1025;
inline constexpr plat::UINT WM_SMTP_EVENT = 1026;
// Goes on with a parked connection (wParam slot, lParam connection id).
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
// While every slot is busy, clients wait this long for one before they are told so.
inline constexpr plat::UINT kBusyTimerId = 17;
inline constexpr plat::UINT kBusyGraceMs = 1000;

// A session's SMTP state: where its dialogue is. A step it waits in is kept beside it
// (Step), so the state a command left stays as it was while the command waits.
enum class Phase {
    idle,        // connected, no transaction
    sender,      // MAIL accepted
    recipients,  // MAIL and at least one RCPT accepted
    text,        // DATA accepted: every line is message text
    closing,     // the last reply is being sent, then the connection is closed
};

// What a session waits for, at most one at a time; its input is not read meanwhile.
enum class Step {
    none,
    lookup,      // a command waits for a name lookup
    reserve,     // a MAIL waits for a worker to reserve its spool pair
    sync,        // the final "." is being made durable; its 250 follows
    handshake,   // STARTTLS was answered: what the peer sends goes to the TLS handshake
    auth_check,  // a worker checks the password of a login
    auth_delay,  // the reply to a failed login waits out its delay
};

// How a received line was ended on the wire.
enum class LineEnd { crlf, lf, none };

// A MAIL's spool pair as it was reserved (by a worker, while the line waited): reserved (files
// open and the entry's lock held), or why not, with the names of the number that could not be
// had.
struct ReservedPair {
    reserve_step step = reserve_step::taken;  // taken: every number tried was in use
    spool_pair pair;
    std::string failed;  // the file that could not be created
};

// The answer of one host lookup: what was found, or nothing; try_later when the name service
// failed for now (a server failure or no answer), so nothing is known against the name.
struct HostAnswer {
    std::optional<ws::HostEnt> host;
    bool try_later = false;
    HostAnswer() = default;
    HostAnswer(std::nullopt_t) {}
    HostAnswer(ws::HostEnt found) : host(std::move(found)) {}
    HostAnswer(std::optional<ws::HostEnt> found, bool later = false)
        : host(std::move(found)), try_later(later) {}
};

// Goes on with a waiting command where it left off, once its step is over (slot named).
using Continuation = std::function<void(int slot)>;

// The step a session waits in and what it gathered for the command being handled. A step
// with a continuation (lookup, reserve) ends when its completion marks it over: the
// continuation then runs from the loop, never the command from its start. The other steps
// (sync, handshake, auth_check, auth_delay) are ended by their own completions.
struct PendingStep {
    Step step = Step::none;
    bool over = false;  // the wait has ended: the continuation may run
    Continuation then;
    // Lookup answers gathered for the current command: the host name (or kPeerLookup for the
    // reverse lookup of the peer) and what was found, nothing when it did not resolve.
    std::map<std::string, HostAnswer> answers;
    std::optional<ReservedPair> reserved;  // the spool pair a worker reserved for the MAIL
};

// What the service extensions keep for one connection; a new connection starts them empty
// and the end of a TLS handshake starts them over (all but tls and submission).
struct SessionExtensions {
    bool extended = false;            // the client greeted with EHLO
    bool submission = false;          // accepted on the submission port: AUTH before MAIL
    bool greet_after_tls = false;     // accepted on SUBMISSIONS: the greeting follows the handshake
    bool tls = false;                 // the session runs inside TLS
    std::string auth_user;            // the user who logged in, "" before
    AuthExchange auth;                // an AUTH exchange waiting for the client's next line
    int auth_failures = 0;            // failed logins of this connection
    std::uint64_t text_bytes = 0;     // bytes of message text received in this transaction
    bool too_big = false;             // the text passed MAXSIZE; the rest is not stored
    bool utf8 = false;                // this transaction's MAIL gave SMTPUTF8
    bool eight_bit_declared = false;  // this transaction's MAIL gave BODY=8BITMIME
    bool eight_bit_noted = false;     // 8-bit text of this transaction was seen
};

struct SmtpSession {
    ws::SOCKET socket = ws::INVALID_SOCKET;
    ws::SockAddrIn peer;
    Phase phase = Phase::idle;
    int recipient_count = 0;
    int rcpts = 0;            // RCPTs accepted in this transaction (MAXRCPT)
    std::string received;     // bytes held by the line assembly
    bool discarding = false;  // the rest of a command line too long is being dropped
    // The transaction's queue entry ("hdrfp") and body file ("bdyfp"), their names and the
    // entry's lock; the names stay for the status listing after the transaction ends.
    spool_pair pair;

    // Bookkeeping of this port (not part of the stored formats).
    std::uint32_t connection_id = 0;  // changes with every accept
    PendingStep pending;
    std::string output;                // replies not yet taken by the socket
    LineEnd last_end = LineEnd::crlf;  // how the previous line was ended
    bool write_failed = false;         // a spool write of this transaction failed
    bool peer_gone = false;            // a send found the connection aborted or reset
    int idle_ticks = 0;                // minutes since the last complete line
    int output_ticks = 0;              // minutes since the socket last took output
    int stress_ticks = 0;              // seconds under load since the last complete line
    int errors = 0;                    // 5xx replies since the last message taken
    int junk = 0;                      // commands that moved no transaction since then
    std::string repeat_kind;           // the command of the run being logged (repeats.h)
    int repeat_count = 0;              // its lines in a row
    bool quiet = false;                // the current line and its replies are left out of the log
    std::string peer_name;             // reverse-lookup result, kept for the connection
    std::string helo;                  // the name the client greeted with (HELO or EHLO)
    std::string sender;                // this transaction's MAIL FROM text, from its "<"
    // The complete entry's sync, begun at DATA and joined by the commit, and the entry's
    // length then: the commit's sync covers only what was written before it began.
    std::shared_ptr<AheadSync> entry_synced;
    std::int64_t entry_synced_length = -1;
    SessionExtensions ext;
};

struct ServerSettings {
    int queue_interval = 30;  // [_SMTP] TIMER
    bool verbose_mode = true;
    bool debug_mode = false;
    bool console_filter = false;
    bool accept_any = false;
    bool remote_lists = true;
    int queue_mail = 1;
    int port = kDefaultPort;             // [_SMTP] PORT
    std::string listen;                  // [_SMTP] LISTEN: the address to listen on; empty for all
    std::string relay_nets;              // [_SMTP] RELAYNETS
    int peer_limit = kDefaultPeerLimit;  // [_SMTP] PEERLIMIT
    int sessions = kDefaultSessions;     // [_SMTP] SESSIONS: slots of the table in use
    std::uint64_t max_size = 10 * 1024 * 1024;  // [_SMTP] MAXSIZE: bytes; 0 no limit
    int max_rcpt = 1000;                        // [_SMTP] MAXRCPT: RCPTs of one transaction
    std::string tls_certificate;                // [_SMTP] TLSCERT: PEM chain; "" no STARTTLS
    std::string tls_key;                        // [_SMTP] TLSKEY: PEM private key
    int submission_port = 0;                    // [_SMTP] SUBMISSION: 0 none
    int submissions_port = 0;                   // [_SMTP] SUBMISSIONS (TLS at once): 0 none
    bool sender_check = true;   // [_SMTP] SENDERCHECK: submission senders must be the user's
    bool dmarc_reject = false;  // [_SMTP] DMARCREJECT: refuse DMARC failures of p=reject domains
    std::uint64_t log_size = 50 * 1024 * 1024;  // [_SMTP] LOGSIZE: bytes before rotation; 0 never
};

// A listening socket and what its sessions are: SMTP, submission (login before MAIL), or
// submission with TLS from the first byte.
enum class ListenerKind { smtp, submission, submissions };

struct Listener {
    ws::SOCKET socket = ws::INVALID_SOCKET;
    ListenerKind kind = ListenerKind::smtp;
};

struct ServerState {
    plat::HWND main_window = 0;
    plat::WndProc saved_window_procedure;
    // Every listening socket: the SMTP port and the submission ports on each LISTEN address.
    std::vector<Listener> listeners;
    bool listener_paused = false;  // accept notifications off while every slot is busy
    int connection_count = 0;
    // The slots in use: SESSIONS as read at the start, kept for the whole run so that a
    // session in a high slot is never lost to a smaller value read later.
    int slot_count = kDefaultSessions;
    std::array<SmtpSession, kSessionSlotsMax> session_table;  // the first slot_count used
    int queue_countdown = 2;
    int reply_busy = 0;
    std::uint32_t next_connection_id = 1;
    std::string spool_host_dir;  // the spool directory as a Linux path (for fsync)
    int reservations = 0;        // spool pairs workers reserve now: each takes a lock slot
};

extern ServerSettings server_settings;
extern ServerState server_state;

// Reads server_settings from KORVO.INI and hands the logging switches to the log module.
void read_server_settings();
// Copies the logging switches of server_settings into the log module's settings.
void apply_log_settings();
void reset_server_state();

// A slot is free when it has no socket and no message of its last connection is still being
// made durable.
bool slot_is_free(const SmtpSession& s);
// The transaction state number shown by Queue Status: 0 idle, 2 sender, 6 sender and
// recipients, 1 text (a waiting command leaves the state as it was).
int state_number(const SmtpSession& s);
// The slots of the table in use.
inline int session_slots() {
    return server_state.slot_count;
}
// The slot index of the connection on socket s, or -1.
int find_slot(ws::SOCKET s);
// Number of lock slots the sessions hold, and will hold once their reservations are made.
int locks_held();

}  // namespace korvo::server
