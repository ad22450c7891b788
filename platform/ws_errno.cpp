// POSIX error numbers of socket and name calls translated to the WinSock 1.1 numbers, so
// that the programs' fixed error texts stay what the log shows. A number with no WinSock
// counterpart becomes 10000 + errno, which the programs show as "error %u". Stateless.
#include "platform/ws_errno.h"

#include <netdb.h>

#include <cerrno>

namespace ws::detail {
namespace {

struct ErrnoRow {
    int posix;
    int wsa;
};

constexpr ErrnoRow kErrnoTable[] = {
    {EINTR, 10004},           {EBADF, 10009},           {EACCES, 10013},
    {EFAULT, 10014},          {EINVAL, 10022},          {EMFILE, 10024},
    {ENFILE, 10024},          {EAGAIN, 10035},          {EINPROGRESS, 10036},
    {EALREADY, 10037},        {ENOTSOCK, 10038},        {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},        {EPROTOTYPE, 10041},      {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043}, {ESOCKTNOSUPPORT, 10044}, {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046},    {EAFNOSUPPORT, 10047},    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},   {ENETDOWN, 10050},        {ENETUNREACH, 10051},
    {ENETRESET, 10052},       {ECONNABORTED, 10053},    {ECONNRESET, 10054},
    {EPIPE, 10054},           {ENOBUFS, 10055},         {ENOMEM, 10055},
    {EISCONN, 10056},         {ENOTCONN, 10057},        {ESHUTDOWN, 10058},
    {ETIMEDOUT, 10060},       {ECONNREFUSED, 10061},    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},    {EHOSTDOWN, 10064},       {EHOSTUNREACH, 10065},
};

}  // namespace

int wsa_from_errno(int posix_errno) {
    if (posix_errno == EWOULDBLOCK) return 10035;
    for (const ErrnoRow& row : kErrnoTable) {
        if (row.posix == posix_errno) return row.wsa;
    }
    return 10000 + posix_errno;
}

int wsa_from_gai(int gai_error, int posix_errno) {
    switch (gai_error) {
        case 0:
            return 0;
        case EAI_NONAME:
            return 11001;  // WSAHOST_NOT_FOUND
        case EAI_AGAIN:
            return 11002;  // WSATRY_AGAIN
        case EAI_NODATA:
        case EAI_ADDRFAMILY:
            return 11004;  // WSANO_DATA
        case EAI_MEMORY:
            return 10055;
        case EAI_SYSTEM:
            return wsa_from_errno(posix_errno);
        default:
            return 11003;  // WSANO_RECOVERY
    }
}

}  // namespace ws::detail
