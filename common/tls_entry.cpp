// The entry of the TLS module: the table of the sessions' calls of tls.cpp, which is built
// into the module only (its symbols stay inside it; the programs reach them through here).
#include "common/tls.h"
#include "common/tls_module.h"

extern "C" __attribute__((visibility("default"))) const korvo::TlsEntry* korvo_tls_entry() {
    static const korvo::TlsEntry table{
        korvo::tls_client_start, korvo::tls_server_setup, korvo::tls_server_ready,
        korvo::tls_server_step,  korvo::tls_active,       korvo::tls_pending,
        korvo::tls_send,         korvo::tls_recv,         korvo::tls_forget,
        korvo::tls_description,  korvo::tls_verified,
    };
    return &table;
}
