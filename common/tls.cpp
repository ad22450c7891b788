// TLS sessions keyed by socket (see tls.h). The records go through a BIO of our own whose
// read and write are the WinSock layer's recv and send: a blocking socket waits there
// (dispatching messages, cancellable), an asynchronous one reports 10035 as a retry. One
// client context (system store, TLS 1.2 or later) and at most one server context per
// program. Errors are turned into one text: the certificate check's reason, OpenSSL's first
// queued error, or the WinSock error that broke the transport.
#include "common/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/winsock_errors.h"
#include "platform/event.h"

namespace korvo {

namespace {

// Each pointer stays null until first needed; nothing here frees them once set, so sessions can
// rely on them for the rest of the run.
struct Contexts {
    SSL_CTX* client = nullptr;
    SSL_CTX* server = nullptr;
    BIO_METHOD* method = nullptr;
};
Contexts contexts;
std::map<ws::SOCKET, SSL*> sessions;
// Sessions dropped while a blocking call may still be inside them (a close from a handler
// that runs during the wait): freed once no blocking call is in progress.
std::vector<SSL*> retired;

// Runs at the end of every tls_forget. A session retired during a blocking call waits in the list
// until a later tls_forget finds no call in progress.
void free_retired() {
    if (ws::is_blocking()) return;
    for (SSL* ssl : retired)
        SSL_free(ssl);
    retired.clear();
}

// The socket number itself is kept in the BIO's data pointer, so there is no allocation to free
// with the BIO.
ws::SOCKET socket_of(BIO* bio) {
    return static_cast<ws::SOCKET>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

int bio_write(BIO* bio, const char* data, int length) {
    // A retry flag left from an earlier call would make a hard error look like a wait to
    // SSL_get_error, so it is cleared before each transfer.
    BIO_clear_retry_flags(bio);
    const int n = ws::send(socket_of(bio), data, length, 0);
    if (n < 0 && ws::last_error() == ws::WSAEWOULDBLOCK) BIO_set_retry_write(bio);
    return n;
}

int bio_read(BIO* bio, char* buffer, int length) {
    BIO_clear_retry_flags(bio);
    const int n = ws::recv(socket_of(bio), buffer, length, 0);
    if (n < 0 && ws::last_error() == ws::WSAEWOULDBLOCK) BIO_set_retry_read(bio);
    return n;
}

// OpenSSL flushes its BIO during the handshake and takes a result of 0 as failure, so flush must
// answer 1 although nothing is buffered here.
long bio_ctrl(BIO*, int command, long, void*) {
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

BIO_METHOD* socket_method() {
    if (!contexts.method) {
        contexts.method = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ws socket");
        BIO_meth_set_write(contexts.method, bio_write);
        BIO_meth_set_read(contexts.method, bio_read);
        BIO_meth_set_ctrl(contexts.method, bio_ctrl);
    }
    return contexts.method;
}

SSL* new_session(SSL_CTX* context, ws::SOCKET s) {
    SSL* ssl = SSL_new(context);
    if (!ssl) return nullptr;
    BIO* bio = BIO_new(socket_method());
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(s)));
    // OpenSSL refuses reads and writes on a BIO that is not marked initialised.
    BIO_set_init(bio, 1);
    // The session takes over the BIO, one reference serving both directions, and SSL_free releases
    // it.
    SSL_set_bio(ssl, bio, bio);
    // A write may finish after only part of the data, and a repeated write may pass the same bytes
    // from another address, as a caller with a growing or shifted buffer does.
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_quiet_shutdown(ssl, 1);
    // Registered before the handshake, so tls_active is already true and tls_send and tls_recv
    // already go through OpenSSL while it runs.
    sessions[s] = ssl;
    return ssl;
}

SSL* session_of(ws::SOCKET s) {
    const auto found = sessions.find(s);
    return found == sessions.end() ? nullptr : found->second;
}

std::string queued_error_text() {
    const unsigned long code = ERR_get_error();
    // Only the oldest error is reported; the rest are dropped so that they cannot be blamed on a
    // later call.
    ERR_clear_error();
    if (code == 0) return "";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Why a TLS call failed, after it returned rc.
std::string failure_text(SSL* ssl, int rc, int transport_error) {
    const long verified = SSL_get_verify_result(ssl);
    if (verified != X509_V_OK) {
        ERR_clear_error();
        return std::string("certificate not verified: ") + X509_verify_cert_error_string(verified);
    }
    // Must come before the queue is emptied: SSL_get_error looks at the queue as well as at rc.
    const int kind = SSL_get_error(ssl, rc);
    std::string text = queued_error_text();
    if (!text.empty()) return text;
    if (kind == SSL_ERROR_SYSCALL || kind == SSL_ERROR_ZERO_RETURN) {
        return transport_error != 0 ? winsock_error_text(transport_error)
                                    : "connection closed by peer";
    }
    return "error " + std::to_string(kind);
}

// A result of SSL_read or SSL_write in WinSock terms.
int io_result(SSL* ssl, int rc) {
    if (rc > 0) return rc;
    switch (SSL_get_error(ssl, rc)) {
        case SSL_ERROR_ZERO_RETURN:
            return 0;
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE:
            // Either direction can be wanted by either call, since a read may have to write and
            // the reverse. Both become 10035, so callers handle TLS like a plain asynchronous
            // socket.
            ws::set_last_error(ws::WSAEWOULDBLOCK);
            return ws::SOCKET_ERROR;
        case SSL_ERROR_SYSCALL:
            ERR_clear_error();
            // The transport's own error stands; an end of stream without close_notify is
            // the peer closing.
            return ws::last_error() != 0 ? ws::SOCKET_ERROR : 0;
        default:
            // Errors left queued would mislead SSL_get_error after the next call. A protocol
            // failure has no WinSock code of its own, so it is reported as an aborted connection.
            ERR_clear_error();
            ws::set_last_error(ws::WSAECONNABORTED);
            return ws::SOCKET_ERROR;
    }
}

// The address a host text names, "1.2.3.4" or "[1.2.3.4]" (also "[IPv6:...]" and a bare
// IPv6 address); "" when it is a name.
std::string address_of(const std::string& host) {
    std::string text = host;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    if (text.size() > 5 && (text.compare(0, 5, "IPv6:") == 0 || text.compare(0, 5, "ipv6:") == 0))
        text = text.substr(5);
    unsigned char bytes[16];
    if (inet_pton(AF_INET, text.c_str(), bytes) == 1 ||
        inet_pton(AF_INET6, text.c_str(), bytes) == 1)
        return text;
    return {};
}

// Says close_notify before the session's socket is closed, so the peer sees a clean end of
// the TLS stream. A send never waits long for it: an asynchronous socket does not wait at all,
// a blocking one at most kCloseNotifyWaitMs.
void say_close_notify(ws::SOCKET s, SSL* ssl) {
    constexpr int kCloseNotifyWaitMs = 2000;
    if (!SSL_is_init_finished(ssl) || (SSL_get_shutdown(ssl) & SSL_SENT_SHUTDOWN) != 0) return;
    ws::set_send_timeout(s, kCloseNotifyWaitMs);
    ws::set_last_error(0);
    SSL_set_quiet_shutdown(ssl, 0);
    (void)SSL_shutdown(ssl);
    ERR_clear_error();
}

}  // namespace

int tls_client_start(ws::SOCKET s, const std::string& host, bool verify) {
    if (!contexts.client) {
        contexts.client = SSL_CTX_new(TLS_client_method());
        if (contexts.client) {
            SSL_CTX_set_min_proto_version(contexts.client, TLS1_2_VERSION);
            SSL_CTX_set_options(contexts.client, SSL_OP_IGNORE_UNEXPECTED_EOF);
            SSL_CTX_set_default_verify_paths(contexts.client);
        }
    }
    SSL* ssl = contexts.client ? new_session(contexts.client, s) : nullptr;
    if (!ssl) {
        log_line(plat::main_window(), "[E] TLS with %s failed: %s", host.c_str(),
                 queued_error_text().c_str());
        return 0;
    }
    // The certificate must name the host: its name, or for an address its IP address entry.
    if (const std::string address = address_of(host); !address.empty()) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), address.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        SSL_set1_host(ssl, host.c_str());
    }
    SSL_set_verify(ssl, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
    ws::set_last_error(0);
    const int rc = SSL_connect(ssl);
    if (rc != 1) {
        const std::string why = failure_text(ssl, rc, ws::last_error());
        log_line(plat::main_window(), "[E] TLS with %s failed: %s", host.c_str(), why.c_str());
        tls_forget(s);
        return 0;
    }
    if (const long verified = SSL_get_verify_result(ssl); verified != X509_V_OK) {
        log_line(plat::main_window(), "TLS certificate of %s not verified: %s", host.c_str(),
                 X509_verify_cert_error_string(verified));
    }
    log_line(plat::main_window(), "[%u] TLS with %s: %s", static_cast<unsigned>(s), host.c_str(),
             tls_description(s).c_str());
    return 1;
}

int tls_server_setup(const std::string& certificate_path, const std::string& key_path) {
    // Once a context is in place, later calls succeed without looking at their paths.
    if (contexts.server) return 1;
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context) return 0;
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // The order matters: the last check compares the key with the certificate already loaded.
    if (SSL_CTX_use_certificate_chain_file(context, certificate_path.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, key_path.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        log_line(plat::main_window(), "[E] TLS certificate %s or key %s not usable: %s",
                 certificate_path.c_str(), key_path.c_str(), queued_error_text().c_str());
        SSL_CTX_free(context);
        return 0;
    }
    // Stored only when fully usable, so after a failure tls_server_ready stays false and setup can
    // be tried again.
    contexts.server = context;
    return 1;
}

bool tls_server_ready() {
    return contexts.server != nullptr;
}

// The first call creates the session and later calls resume the same handshake. Returns 1 when
// done, 0 to be called again once the socket is ready, and -1 with the reason on failure. A failed
// session stays in the map until tls_forget.
int tls_server_step(ws::SOCKET s, std::string& reason) {
    SSL* ssl = session_of(s);
    if (!ssl) {
        if (!contexts.server || !(ssl = new_session(contexts.server, s))) {
            reason = "no TLS context";
            return -1;
        }
        SSL_set_accept_state(ssl);
    }
    ws::set_last_error(0);
    const int rc = SSL_do_handshake(ssl);
    if (rc == 1) return 1;
    const int kind = SSL_get_error(ssl, rc);
    if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) return 0;
    reason = failure_text(ssl, rc, ws::last_error());
    return -1;
}

bool tls_active(ws::SOCKET s) {
    return session_of(s) != nullptr;
}

bool tls_verified(ws::SOCKET s) {
    SSL* ssl = session_of(s);
    return ssl && SSL_get0_peer_certificate(ssl) != nullptr &&
           SSL_get_verify_result(ssl) == X509_V_OK;
}

// Decrypted bytes held by OpenSSL raise no new socket event. If a 500-byte record is read into a
// 200-byte buffer, 300 bytes remain here, and a caller waiting only on the socket could stall.
bool tls_pending(ws::SOCKET s) {
    SSL* ssl = session_of(s);
    return ssl && SSL_pending(ssl) > 0;
}

// May return less than length, so the caller sends the rest. After 10035 the same data must be
// offered again.
int tls_send(ws::SOCKET s, const char* data, int length) {
    SSL* ssl = session_of(s);
    if (!ssl) return ws::send(s, data, length, 0);
    ws::set_last_error(0);
    return io_result(ssl, SSL_write(ssl, data, length));
}

int tls_recv(ws::SOCKET s, char* buffer, int length) {
    SSL* ssl = session_of(s);
    if (!ssl) return ws::recv(s, buffer, length, 0);
    ws::set_last_error(0);
    return io_result(ssl, SSL_read(ssl, buffer, length));
}

void tls_forget(ws::SOCKET s) {
    const auto found = sessions.find(s);
    if (found != sessions.end()) {
        say_close_notify(s, found->second);
        retired.push_back(found->second);
        sessions.erase(found);
    }
    free_retired();
}

std::string tls_description(ws::SOCKET s) {
    SSL* ssl = session_of(s);
    if (!ssl) return "";
    return std::string(SSL_get_version(ssl)) + " " + SSL_get_cipher_name(ssl);
}

}  // namespace korvo
