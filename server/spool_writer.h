// Message reception into the spool: the queue entry and body file of one transaction, from
// MAIL to the final "." (or RSET, or a broken connection). Names are "Q%03X%04X.SMD" and
// "D%03X%04X.SMD"; the pair is reserved through the shared spool pair module, under the
// entry's lock, and the entry is written under a pending name that no scan matches. The 250
// for the final "." is sent only after both files are synced, the entry has its name and
// the spool directory is synced; a failed write or sync ends in 451 and removes the pair. A
// transaction that ends any other way (RSET, the connection gone, the server stopping)
// leaves nothing behind. Called on the loop's thread only; nothing here waits: the peer's
// name is looked up before, the pair is reserved by a worker while the MAIL waits (unless no
// other session is connected; a lock of another program makes the next number be taken), and
// the syncs run off the loop.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "server/state.h"

namespace korvo::server {

inline constexpr int kNameAttempts = 4096;

enum class OpenResult {
    ok,
    failed,        // 451 to be sent; nothing left behind
    no_lock_slot,  // every lock slot is taken by other messages: try again later
    closed,        // the connection went away while waiting
    reserving,     // a worker reserves the pair: the MAIL waits, then goes on with it
};

// The two names for a socket and number ("%s\Q%03X%04X.SMD", "%s\D%03X%04X.SMD").
std::string queue_entry_name(ws::SOCKET s, unsigned number);
std::string body_file_name(ws::SOCKET s, unsigned number);
// The number a socket's next pair is tried with first: the low 16 bits of the time now, or,
// while the socket's last pair took a number at or after that (a busy connection outruns the
// clock; "after" is less than half the numbers ahead), the one after it. So a socket's own
// pairs still in the spool are not tried again one by one, which would make each new message
// cost more the more of them are queued, and fail once kNameAttempts of them are ahead.
unsigned first_pair_number(std::optional<unsigned> last, unsigned now);
// The date of the Received line ("Thu,  5 Jan 1995 14:03:09 +0100", see mail_date.h).
std::string received_date_text(long seconds);

// MAIL: the transaction's pair is reserved (by a worker while other sessions are connected:
// the MAIL waits, and called again once the step is over it takes the pair the worker
// reserved), then the entry's first lines and the Received line are written.
OpenResult open_transaction(int slot, std::string_view sender_text);
// A pair reserved for a MAIL that did not take it (its session closed meanwhile) is
// removed.
void drop_reserved_pair(SmtpSession& s);

// DATA: the entry is complete (no line is added to it after its recipients), so it is
// written out and its sync begins while the text comes; the commit joins that sync.
void entry_complete(SmtpSession& s);
// Appends one line of message text; a failure is remembered for the final reply.
void write_text_line(SmtpSession& s, std::string_view stored);
// Appends stored lines of message text, each with its "\n", in one write.
void write_text(SmtpSession& s, std::string_view lines);
// RSET: both files closed and deleted, lock released.
void reset_transaction(SmtpSession& s);
// The connection ends before the message is complete: the pair is removed (entry first,
// then body) and the lock released.
void forced_close_files(SmtpSession& s);
// The final ".": makes the message durable, then replies (the session is held until then).
void finish_message(int slot);

}  // namespace korvo::server
