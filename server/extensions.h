// The server's service extensions around the command table: EHLO, STARTTLS and the TLS
// handshake that follows it inside the event loop, AUTH PLAIN and LOGIN (inside TLS only,
// against the user's password hash), and the rules they add to MAIL and the message text
// (the submission port's AUTH first, MAXSIZE, spool space). A client that never says EHLO,
// STARTTLS or AUTH meets only the spool-space and size rules. Loop thread only; nothing here
// waits: the handshake goes on at each read notification, a password is checked by a
// worker, and a failed login's reply waits on a timer, while that session's input is held.
#pragma once

#include <string>
#include <string_view>

#include "server/state.h"

namespace korvo::server {

// Timers of the delayed replies to failed logins: one id per slot from this base.
inline constexpr plat::UINT kAuthDelayTimerBase = 40;
inline constexpr int kAuthFailureLimit = 3;  // failed logins before the connection is closed

// Loads the certificate and key when TLSCERT is set (at listener start).
void setup_tls();

void ehlo_command(SmtpSession& s);
void starttls_command(int slot, SmtpSession& s);
void auth_command(int slot, SmtpSession& s, const std::string& text);
// A client line while an AUTH exchange waits for one; handled here.
void auth_line(int slot, SmtpSession& s, const std::string& text);
// The log text of a received line: AUTH lines never show their credentials.
bool log_masked_line(const SmtpSession& s, const std::string& text);

// Before MAIL opens a transaction: true when it was refused (the reply is sent).
bool mail_refused(SmtpSession& s, const std::string& text);
// Before RCPT is checked: true when its parameters were refused (the reply is sent).
bool rcpt_refused(SmtpSession& s, const std::string& text);
// Counts a text line of the given wire size; false when the text is over MAXSIZE and the
// line is not to be stored.
bool text_fits(SmtpSession& s, std::size_t bytes);
// Logs, once a transaction, 8-bit text whose MAIL did not declare BODY=8BITMIME (the
// declaration itself stays in the entry's S line).
void note_8bit_text(SmtpSession& s, std::string_view line);
// At the final ".": true when the text was over MAXSIZE (the pair is removed, 552 sent).
bool refuse_oversized(SmtpSession& s);

// A read notification of a session whose TLS handshake runs.
void tls_continue(int slot);
// The delay of a failed login's reply is over (WM_TIMER kAuthDelayTimerBase + slot).
void auth_delay_over(int slot);

}  // namespace korvo::server
