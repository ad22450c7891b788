// The SMTP client session: one connection to a host that offers the message to every
// eligible recipient, with blocking calls guarded by busy_count and the reply timer.
#pragma once

#include <string>

#include "delivery/recipients.h"
#include "platform/winsock.h"

namespace korvo {

inline constexpr int kRouteDirect = 0;
inline constexpr int kRouteGateway = 1;
inline constexpr int kSmtpBodyPiece = 512;

int smtp_deliver(const std::string& host, const std::string& body, const std::string& sender,
                 recipient_record* start, int route);
int smtp_command(ws::SOCKET s, const char* format, ...) __attribute__((format(printf, 2, 3)));
int send_line(ws::SOCKET s, const std::string& text);
int smtp_reply(ws::SOCKET s);
int smtp_read_reply(ws::SOCKET s);
int send_body(ws::SOCKET s, const std::string& body_path);

}  // namespace korvo
