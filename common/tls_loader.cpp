// The calls of tls.h in the programs: each goes to the TLS module (tls_module.h), which is
// opened by the first client handshake or server set-up. Until then no socket has a session,
// so the others answer as for a socket without one, and sends and receives go straight to
// the socket. A module that cannot be opened fails that handshake or set-up with the usual
// log line, its reason saying why; the next attempt tries again. Loop thread only.
#include <string>

#include "common/log.h"
#include "common/tls.h"
#include "common/tls_module.h"
#include "platform/event.h"
#include "platform/module.h"

namespace korvo {

namespace {

const TlsEntry* loaded = nullptr;

// The module's table, opened now if need be; nullptr with the reason in error.
const TlsEntry* open_tls(std::string& error) {
    if (loaded) return loaded;
    const std::string path = plat::module_path(kTlsModuleFile, "KORVO_TLS_MODULE");
    std::string why;
    auto entry = reinterpret_cast<TlsEntryFunction>(plat::module_entry(path, kTlsEntryName, why));
    if (!entry) {
        error = "cannot load " + path + ": " + why;
        return nullptr;
    }
    loaded = entry();
    return loaded;
}

}  // namespace

int tls_client_start(ws::SOCKET s, const std::string& host, bool verify) {
    std::string error;
    if (const TlsEntry* tls = open_tls(error)) return tls->client_start(s, host, verify);
    log_line(plat::main_window(), "[E] TLS with %s failed: %s", host.c_str(), error.c_str());
    return 0;
}

int tls_server_setup(const std::string& certificate_path, const std::string& key_path) {
    std::string error;
    if (const TlsEntry* tls = open_tls(error)) return tls->server_setup(certificate_path, key_path);
    log_line(plat::main_window(), "[E] TLS certificate %s or key %s not usable: %s",
             certificate_path.c_str(), key_path.c_str(), error.c_str());
    return 0;
}

bool tls_server_ready() {
    return loaded && loaded->server_ready();
}

int tls_server_step(ws::SOCKET s, std::string& reason) {
    if (loaded) return loaded->server_step(s, reason);
    reason = "no TLS context";
    return -1;
}

bool tls_active(ws::SOCKET s) {
    return loaded && loaded->active(s);
}

bool tls_verified(ws::SOCKET s) {
    return loaded && loaded->verified(s);
}

bool tls_pending(ws::SOCKET s) {
    return loaded && loaded->pending(s);
}

int tls_send(ws::SOCKET s, const char* data, int length) {
    return loaded ? loaded->send(s, data, length) : ws::send(s, data, length, 0);
}

int tls_recv(ws::SOCKET s, char* buffer, int length) {
    return loaded ? loaded->recv(s, buffer, length) : ws::recv(s, buffer, length, 0);
}

void tls_forget(ws::SOCKET s) {
    if (loaded) loaded->forget(s);
}

std::string tls_description(ws::SOCKET s) {
    return loaded ? loaded->description(s) : std::string();
}

}  // namespace korvo
