// A WinSock 1.1 stand-in over POSIX sockets. Error numbers are the WinSock ones (10004...),
// read with last_error(). Sockets are non-blocking underneath: a "blocking" call loops
// "try; if it would block, wait for the socket or the next message and dispatch it" until it
// is done or cancel_blocking_call() makes it fail with 10004 (WSAEINTR). Only one blocking
// socket call at a time; a second one fails with 10036 (WSAEINPROGRESS). Name lookups run off the
// loop's thread while the loop keeps dispatching, and consult the stack's HOSTS, SERVICES
// and PROTOCOL files in KORVO_WINDIR before the system's databases; with
// KORVO_RESOLVER=hosts no name server is asked (only those files, /etc/hosts, /etc/services);
// KORVO_RESOLVER=dns:ADDRESS:PORT asks only the name server there (after the stack's files).
// async_select() turns readiness into window messages (FD_READ...) re-armed while data
// remains, as WSAAsyncSelect did.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

// The C library may define htons/ntohs as macros, which would turn ws::htons into nonsense.
// Its header is read here once and the macros dropped; the C functions stay callable.
#include <netinet/in.h>
#undef htons
#undef ntohs

namespace ws {

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;

inline constexpr int AF_INET_ = 2;
inline constexpr int AF_INET6_ = 23;  // the WinSock number of the IPv6 family
inline constexpr int SOCK_STREAM_ = 1;
inline constexpr int SOCK_DGRAM_ = 2;

// Event codes of async_select (low word of lParam; error in the high word).
inline constexpr long FD_READ = 1;
inline constexpr long FD_WRITE = 2;
inline constexpr long FD_OOB = 4;
inline constexpr long FD_ACCEPT = 8;
inline constexpr long FD_CONNECT = 16;
inline constexpr long FD_CLOSE = 32;

// Error numbers the programs test.
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int WSAHOST_NOT_FOUND = 11001;

// An IPv6 address, its 16 bytes in network order.
using In6Addr = std::array<std::uint8_t, 16>;

// A socket address of either family; port and address in network byte order (addr for
// AF_INET_, addr6 for AF_INET6_).
struct SockAddrIn {
    std::uint16_t family = AF_INET_;
    std::uint16_t port = 0;
    std::uint32_t addr = 0;
    In6Addr addr6{};
};

struct WSAData {
    std::uint16_t version = 0x0101;
    std::string description;  // shown by the About box and logged as "Using %s"
    std::string system_status;
};

struct HostEnt {
    std::string name;
    std::vector<std::uint32_t> addresses;  // network byte order, first is the primary
    std::vector<In6Addr> addresses6;       // its IPv6 addresses
};

// One mail exchanger of a domain: the lower preference is tried first.
struct MxRecord {
    int preference = 0;
    std::string host;
};

int startup(std::uint16_t version, WSAData& data);  // 0 or an error number
int cleanup();
int last_error();
void set_last_error(int error);

bool is_blocking();
// Whether a blocking call is waiting on this very socket (close_socket cancels that one).
bool is_blocking_on(SOCKET s);
// Cancels the innermost blocking call in progress; it fails with 10004. SOCKET_ERROR
// (10022) when none is in progress. Name lookups may run nested inside another blocking
// call (a lookup of one server session while another session's lookup waits); only socket
// calls are limited to one at a time.
int cancel_blocking_call();

SOCKET socket(int family, int type, int protocol);
int connect(SOCKET s, const SockAddrIn& to);  // blocking
int bind(SOCKET s, const SockAddrIn& address);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, SockAddrIn* peer);
int get_sock_name(SOCKET s, SockAddrIn& address);
int get_peer_name(SOCKET s, SockAddrIn& address);
int send(SOCKET s, const char* data, int length, int flags);  // non-blocking on async sockets
// As SO_SNDTIMEO: a blocking send that finds no room for timeout_ms returns what it has
// sent, or SOCKET_ERROR with 10060 when that is nothing. 0 (the default) waits for ever.
int set_send_timeout(SOCKET s, int timeout_ms);
// TCP_NODELAY on a stream socket: a short write (a command, the end of data) leaves at once
// instead of waiting for the peer's acknowledgement of what went before.
int set_no_delay(SOCKET s);
int recv(SOCKET s, char* buffer, int length, int flags);  // blocking unless async
// Also cancels a blocking call waiting on this socket (it fails with 10004).
int close_socket(SOCKET s);
// Asks for window message msg on the events; events 0 cancels. The socket becomes
// non-blocking as far as the program sees (send/recv return 10035 instead of waiting).
int async_select(SOCKET s, plat::HWND hwnd, plat::UINT msg, long events);

// Name services (blocking calls that keep dispatching).
std::optional<HostEnt> get_host_by_name(const std::string& name);
// The domain's mail exchangers as the name server gives them (unsorted); empty when it has
// none, and always empty with KORVO_RESOLVER=hosts. Nothing (last_error set) when the name
// server could not be asked or does not answer.
std::optional<std::vector<MxRecord>> get_mx_by_name(const std::string& domain);
std::optional<HostEnt> get_host_by_addr(std::uint32_t address);
// The name of an address of either family (port ignored).
std::optional<HostEnt> get_host_by_addr(const SockAddrIn& address);
// The name's TXT records (each record's strings joined); empty when it has none, and always
// empty with KORVO_RESOLVER=hosts; nothing (last_error set) as for get_mx_by_name.
std::optional<std::vector<std::string>> get_txt_by_name(const std::string& name);
// Another slow call run as a blocking call of the layer: work runs on a worker thread while
// the program's messages are dispatched; false (10004) when the call was cancelled first, in
// which case work still ends on its own thread, so everything it touches must be its own.
bool run_blocking(std::function<void()> work);
// The same lookups without waiting: a pool of worker threads (started as needed, at most
// kLookupThreads) runs them, and done is called on the loop's thread with the entry, or
// nothing and the WinSock error number. The caller goes on at once; answers come in the
// order the lookups finish. For tests, when
// KORVO_LOOKUP_HOLD names a directory, a lookup of a name (or a dotted address) waits while
// a file of that name exists there (at most kLookupHoldLimitMs), so a slow answer is made.
using HostLookupDone = std::function<void(std::optional<HostEnt> host, int error)>;
void async_get_host_by_name(const std::string& name, HostLookupDone done);
void async_get_host_by_addr(std::uint32_t address, HostLookupDone done);
void async_get_host_by_addr(const SockAddrIn& address, HostLookupDone done);
using MxLookupDone = std::function<void(std::optional<std::vector<MxRecord>> records, int error)>;
void async_get_mx_by_name(const std::string& domain, MxLookupDone done);
// Work that makes several lookups of its own, one after another (a mail check that follows
// a chain of records): it runs on the same pool, and the NameQueries it is given answer on
// its own thread over the resolver settings of the moment it was queued. done then runs on
// the loop's thread. Each query gives the value, or nothing with the WinSock error number in
// error (11001 no such name, 11004 no record of the type, anything else: no answer for now).
class NameQueries {
  public:
    struct Settings;
    explicit NameQueries(std::shared_ptr<const Settings> settings);
    std::optional<std::vector<std::string>> txt(const std::string& name, int& error) const;
    std::optional<HostEnt> host(const std::string& name, int& error) const;
    std::optional<std::vector<MxRecord>> mx(const std::string& domain, int& error) const;
    std::optional<HostEnt> host_of(const SockAddrIn& address, int& error) const;  // its name

  private:
    std::shared_ptr<const Settings> settings_;
};
void async_lookups(std::function<void(const NameQueries&)> work, std::function<void()> done);
inline constexpr int kLookupThreads = 32;
inline constexpr int kLookupHoldLimitMs = 60000;
// The machine's name: the test override if set, else the environment's KORVO_HOSTNAME (so
// integration tests of real processes can fix it), else gethostname(). 0 or SOCKET_ERROR.
int get_host_name(std::string& name, int size);
// Port in network byte order.
std::optional<std::uint16_t> get_serv_by_name(const std::string& name, const std::string& proto);
std::optional<int> get_proto_by_name(const std::string& name);

std::uint32_t inet_addr(const std::string& dotted);  // INADDR_NONE (0xFFFFFFFF) when invalid
std::string inet_ntoa(std::uint32_t address);
// "2001:db8::1"; an IPv6 address in its text form, and the parse of one (nothing when the
// text is not an IPv6 address).
std::string inet_ntop6(const In6Addr& address);
// A domain in U-labels as its A-labels ("straße.test" -> "xn--strae-oqa.test"; IDNA2008,
// non-transitional); an ASCII name as it is; nothing when the name is not a valid IDNA name.
std::optional<std::string> ascii_domain(const std::string& name);
std::optional<In6Addr> inet_pton6(const std::string& text);
// The IPv6 addresses of this machine's interfaces that are up (loopback and link-local
// included), each once; empty when the interfaces cannot be read.
std::vector<In6Addr> interface_addresses6();
std::uint16_t(htons)(std::uint16_t v);
std::uint16_t(ntohs)(std::uint16_t v);

// Tests: replace the system's host name (gethostname) or make it fail.
void set_host_name_override(std::optional<std::string> name, bool fail = false);

}  // namespace ws
