// The SMTP client session: one connection to a host that offers the message to every
// eligible recipient, with blocking calls guarded by busy_count and the reply timer.
#pragma once

#include <string>
#include <vector>

#include "delivery/recipients.h"
#include "platform/winsock.h"

namespace korvo {

inline constexpr int kRouteDirect = 0;
inline constexpr int kRouteGateway = 1;

int smtp_deliver(const std::string& host, const std::string& body, const std::string& sender,
                 recipient_record* start, int route);
// Says QUIT on every kept connection (kept_connections.h) and closes it: the agent calls it
// when it has no entry left to deliver, and at its end.
void smtp_end_kept_connections();
int smtp_command(ws::SOCKET s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// secret: the text holds credentials, never logged even when the send fails.
int send_line(ws::SOCKET s, const std::string& text, bool secret = false);
// Sends a command whose text must not reach the log (credentials); logs shown instead.
int smtp_secret_command(ws::SOCKET s, const std::string& command, const std::string& shown);
// The TLS handshake after a "220" to STARTTLS, guarded by the reply timer; 1 or 0.
int smtp_start_tls(ws::SOCKET s, const std::string& host, bool verify);
// Every line of the last reply read by smtp_reply, in order.
const std::vector<std::string>& smtp_reply_lines();
int smtp_reply(ws::SOCKET s);
int smtp_read_reply(ws::SOCKET s);
// Sends the body file as DATA text (data_text.h) in large writes; 1 when all of it went out,
// 0 when the file could not be read or the text not sent (logged).
int send_body(ws::SOCKET s, const std::string& body_path);

}  // namespace korvo
