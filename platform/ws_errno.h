// Internal joints of the WinSock layer (winsock*.cpp, resolver*.cpp, ws_*.cpp): the
// translation of POSIX error numbers into WinSock numbers. Not for use outside platform/.
// Pure functions, safe from any thread.
#pragma once

namespace ws::detail {

// The WinSock number for a POSIX errno of a socket call (EAGAIN -> 10035...).
int wsa_from_errno(int posix_errno);
// The WinSock number for a getaddrinfo/getnameinfo result (EAI_NONAME -> 11001...).
int wsa_from_gai(int gai_error, int posix_errno);

}  // namespace ws::detail
