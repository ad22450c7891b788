// SMTP replies: one line of code, blank and text, built in one 256-byte reply buffer shared by
// all connections, logged, then queued with CR LF in the session's output and sent as far as
// the socket takes it; the rest goes when the socket can take more (FD_WRITE). Nothing here
// waits. A text too long for the buffer is cut so that the reply stays one line with its
// code; line breaks inside an echoed text are turned into blanks for the same reason. A
// reply started while another is being built is refused (reply_busy).
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

#include "server/state.h"
#include "server/texts.h"

namespace korvo::server {

inline constexpr int kReplyBufferSize = 256;
// Code, blank and text without CR LF and the terminating zero.
inline constexpr int kReplyLineLimit = kReplyBufferSize - 3;

// The reply line without its CR LF, cut to kReplyLineLimit.
std::string format_reply(unsigned code, const char* format, va_list args);
// The reply line without CR LF, for a socket that has no session.
std::string reply_text_format(unsigned code, const char* format, ...);
template <typename... Args>
std::string reply_text(const Reply& r, Args... args) {
    return reply_text_format(r.code, r.text, args...);
}
// Returns the bytes queued, -1 when another reply is in progress or the connection is gone.
// A 5xx reply counts among the session's errors. status: the enhanced status code to put
// before the text, or nullptr.
int send_reply_format(SmtpSession& s, unsigned code, const char* status, const char* format, ...);
// The reply's enhanced status code in this session: only after an EHLO (HELO sessions keep
// their texts as they are).
inline const char* enhanced_status(const SmtpSession& s, const Reply& r) {
    return s.ext.extended ? r.status : nullptr;
}
// A reply of several lines ("250-first", ..., "250 last"), each logged, queued as one.
int send_reply_lines(SmtpSession& s, unsigned code, const std::vector<std::string>& lines);
template <typename... Args>
int send_reply(SmtpSession& s, const Reply& r, Args... args) {
    return send_reply_format(s, r.code, enhanced_status(s, r), r.text, args...);
}
// The "220" greeting of a new session (or of one whose TLS from the first byte is set up).
int send_greeting(SmtpSession& s);
// Sends what the socket takes of the session's output without waiting. A failed send is
// logged and the unsent output dropped; an aborted or reset connection is marked peer_gone
// for the caller to close. Returns whether the socket took any byte.
bool flush_output(SmtpSession& s);
// Whether so much output waits that the session's input is not read.
bool output_backed_up(const SmtpSession& s);

}  // namespace korvo::server
