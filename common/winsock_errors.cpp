// The WinSock error texts (see winsock_errors.h).
#include "common/winsock_errors.h"

#include <string>

namespace korvo {

namespace {

struct ErrorText {
    int number;
    const char* text;
};

constexpr ErrorText kErrorTexts[] = {
    {10004, "Blocking call cancelled"},
    {10022, "app version not supported by DLL"},
    {10024, "no file descriptors available"},
    {10035, "socket marked as non-blocking and SO_LINGER set not 0"},
    {10036, "Blocking operation in progress"},
    {10038, "descriptor is not a socket"},
    {10041, "protocol wrong type for this socket"},
    {10043, "specified protocol not supported"},
    {10044, "socket type not supported for address family"},
    {10047, "address family not supported"},
    {10048, "address already in use"},
    {10049, "address not available"},
    {10050, "Network subsystem failed"},
    {10053, "connection aborted"},
    {10054, "connection reset"},
    {10055, "no buffer space available"},
    {10057, "not connected"},
    {10060, "connection timed out"},
    {10061, "connection refused"},
    {10064, "host down"},
    {10065, "host unreachable"},
    {10091, "WinSock not present or not responding"},
    {10092, "version of WinSock not supported"},
    {10093, "WSA Startup not initialized"},
    {11001, "Authoritive: Host not found"},
    {11002, "Non-authoritive: host not found or server failure"},
    {11003, "Non-recoverable: refused or not implemented"},
    {11004, "Valid name, no data record for type"},
};

std::string unknown_error_text;  // the one shared buffer of "error %u"

const char* table_text(int number) {
    for (const ErrorText& row : kErrorTexts) {
        if (row.number == number) return row.text;
    }
    return nullptr;
}

}  // namespace

const char* winsock_error_text(int number, std::string* buffer) {
    const char* text = table_text(number);
    std::string formatted;
    if (!text) {
        formatted = "error " + std::to_string(static_cast<unsigned>(number));
    }
    if (buffer) {
        *buffer = text ? text : formatted;
        return buffer->c_str();
    }
    if (text) return text;
    unknown_error_text = formatted;
    return unknown_error_text.c_str();
}

}  // namespace korvo
