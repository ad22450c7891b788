// TLS on a socket of the network layer (OpenSSL). A socket that went through a handshake
// here reads and writes through its TLS session: net_send and net_recv pick it up by the
// socket number, and net_close ends it. The records travel over the layer's own send and
// recv, so a blocking socket keeps dispatching the program's messages while TLS waits and the
// reply timer can cancel it (10004), and an asynchronous socket never waits (10035).
// Failures are logged here by the step that met them. Loop thread only.
#pragma once

#include <string>

#include "platform/winsock.h"

namespace korvo {

// Client side, on a connected blocking socket. With verify the handshake fails unless the
// peer's certificate verifies against the system's store for host (for a host given as an
// address, "1.2.3.4" or "[1.2.3.4]", the certificate's IP address entry must name it); without it a certificate
// that does not verify is logged and the session goes on encrypted. 1, or 0 after logging
// "[E] TLS with %s failed: %s".
int tls_client_start(ws::SOCKET s, const std::string& host, bool verify);

// Server side. Loads the certificate chain and key once; 1, or 0 after logging why.
int tls_server_setup(const std::string& certificate_path, const std::string& key_path);
bool tls_server_ready();
// Starts or continues the handshake on an asynchronous socket: 1 done, 0 waiting for the
// peer, -1 failed (why in reason).
int tls_server_step(ws::SOCKET s, std::string& reason);

bool tls_active(ws::SOCKET s);
// Whether the socket's session showed a certificate that verified against the system's
// store and, where a host name was given, names that host.
bool tls_verified(ws::SOCKET s);
// Whether decrypted bytes wait inside the session (the socket shows no readiness for them).
bool tls_pending(ws::SOCKET s);
// As ws::send and ws::recv, through the socket's session.
int tls_send(ws::SOCKET s, const char* data, int length);
int tls_recv(ws::SOCKET s, char* buffer, int length);
// Ends the socket's session, if any, with close_notify (before the socket is closed).
void tls_forget(ws::SOCKET s);
// "TLSv1.3 TLS_AES_256_GCM_SHA384", for the log; "" without a session.
std::string tls_description(ws::SOCKET s);

}  // namespace korvo
