// The TLS sessions of tls.h live in a module of their own (korvo-tls.so, with OpenSSL behind
// it), opened on the first handshake or server set-up, so that a program that never speaks
// TLS never loads the TLS libraries. The module exports one C entry, "korvo_tls_entry",
// which returns its table of the tls.h calls.
#pragma once

#include <string>

#include "platform/winsock.h"

namespace korvo {

struct TlsEntry {
    int (*client_start)(ws::SOCKET s, const std::string& host, bool verify);
    int (*server_setup)(const std::string& certificate_path, const std::string& key_path);
    bool (*server_ready)();
    int (*server_step)(ws::SOCKET s, std::string& reason);
    bool (*active)(ws::SOCKET s);
    bool (*pending)(ws::SOCKET s);
    int (*send)(ws::SOCKET s, const char* data, int length);
    int (*recv)(ws::SOCKET s, char* buffer, int length);
    void (*forget)(ws::SOCKET s);
    std::string (*description)(ws::SOCKET s);
    bool (*verified)(ws::SOCKET s);
};

inline constexpr const char* kTlsModuleFile = "korvo-tls.so";
inline constexpr const char* kTlsEntryName = "korvo_tls_entry";
using TlsEntryFunction = const TlsEntry* (*)();

}  // namespace korvo
