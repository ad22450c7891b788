// The opening of a client session after the greeting: EHLO (HELO when the peer answers EHLO
// with a 5xx, so peers of the old protocol work unchanged), STARTTLS whenever the peer offers
// it, and AUTH to the gateway with the credentials of [_SMTP]. Failures are logged with the
// step's name and returned as the session result code.
#pragma once

#include <string>
#include <vector>

#include "platform/winsock.h"

namespace korvo {

// Session result codes of the opening (beside those of smtp_client.cpp).
inline constexpr int kResultHelo = 101;  // neither EHLO nor HELO was answered with "2"
inline constexpr int kResultTls = 106;   // STARTTLS required and missing, refused or failed
inline constexpr int kResultAuth = 107;  // AUTH not possible or refused

// What the peer's EHLO reply offers.
struct PeerExtensions {
    bool starttls = false;
    bool auth_plain = false;
    bool auth_login = false;
    bool eight_bit_mime = false;
    bool smtputf8 = false;
    bool dsn = false;
};
PeerExtensions parse_ehlo(const std::vector<std::string>& lines);
// What the peer on this connection offered at its last EHLO (nothing after HELO), also on a
// kept connection later.
PeerExtensions peer_offer(ws::SOCKET s);

// [_SMTP] GATETLS (1: the gateway must take STARTTLS and show a certificate the system
// trusts), GATEUSER (AUTH to the gateway as this user), GATEPASSFILE (the password, first
// line of a file only its owner may read).
struct GatewayLogin {
    bool tls_required = false;
    std::string user;
    std::string password_file;
};
GatewayLogin read_gateway_login();

// peer: the host connected to (for the certificate check); domain: the recipients' domain of
// a direct session (its TLS memory, tls_policy.h); 0 or the result code. Without use_tls
// STARTTLS is never sent. A handshake that fails where TLS is not required sets
// retry_in_clear: the caller may connect again and go on without TLS.
int smtp_open_session(ws::SOCKET s, const std::string& peer, const std::string& domain, int route,
                      bool use_tls, bool& retry_in_clear);

}  // namespace korvo
