// The name databases behind get_host_by_name, get_host_by_addr, get_serv_by_name and
// get_proto_by_name: the stack's HOSTS, SERVICES and PROTOCOL files in the Windows
// directory first, then the /etc files (KORVO_RESOLVER=hosts), the one name server of
// KORVO_RESOLVER=dns:ADDRESS:PORT, or the system's resolver; mail exchangers come only from
// a name server.
// Every function works only on its arguments, so the lookups can run on worker threads.
// Failures come back as WinSock numbers (11001 host not found, 11004 no data record...).
#include "platform/resolver.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <idn2.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dns.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/ws_errno.h"

namespace ws::detail {
namespace {

// Answers host, service, protocol, mail exchanger and text record queries from a ResolverConfig
// passed in by the caller. The lookup functions check the name first. Those backed by files then
// load a whole file with read_database and hand its text to a parser, which walks it through
// for_each_record. The first source with a match ends the search; a missing or unreadable file
// counts as no match, and the next source is tried. Once a lookup turns to a name server or the
// system's resolver, that answer is final, even when it is a failure. The system and DNS results
// are brought into the same Lookup form, a value with error 0 or no value with an error number.
constexpr int kHostNotFound = 11001;
constexpr int kNoData = 11004;
// A longer file is cut here without an error, so records past the limit are not found and the last
// one kept may be incomplete.
constexpr std::size_t kDatabaseFileLimit = 4 * 1024 * 1024;  // bytes read of one file
constexpr std::size_t kNameLimit = 255;                      // longest name looked up
constexpr std::size_t kAddressText = 64;  // an IPv6 address field is read up to this many bytes

// Calls fn(fields) for each line of a database file, comments and blank lines left out.
template <typename Fn>
void for_each_record(std::string_view text, Fn fn) {
    // fn returns true to stop the walk and false to go on. The fields are views into text and the
    // vector is reused for the next line, so fn must copy whatever it keeps.
    std::vector<std::string_view> fields;
    while (!text.empty()) {
        // For a last line without a newline, end is npos: substr then takes the whole rest, and
        // text becomes empty, which ends the loop.
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // The comment starts at the first '#' even inside a field: "25/tcp#mail" leaves "25/tcp".
        if (std::size_t hash = line.find('#'); hash != std::string_view::npos) {
            line = line.substr(0, hash);
        }
        fields.clear();
        std::size_t i = 0;
        while (i < line.size()) {
            // '\r' counts as a blank, so a file with CRLF line ends does not leave it stuck to the
            // last name of a line.
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
                ++i;
            std::size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
                ++i;
            // Trailing blanks bring i to the end of the line with nothing after them; the test
            // keeps that empty field out.
            if (i > start) fields.push_back(line.substr(start, i - start));
        }
        // fn is called with at least one field, which is why the callbacks read f[0] without a
        // check but test the size before f[1].
        if (!fields.empty() && fn(fields)) return;
    }
}

// Accepts only the full four-part decimal form, unlike parse_dotted, and gives network byte order.
// The copy is needed because inet_pton wants a terminated string.
std::optional<std::uint32_t> ipv4_field(std::string_view field) {
    std::string text(field);
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
    return a.s_addr;
}

// The named file of the directory, its name matched without case; "" when there is none.
std::string find_file_nocase(const std::string& dir, const std::string& name) {
    std::string exact = dir + "/" + name;
    if (std::ifstream(exact).good()) return exact;
    std::string found;
    if (DIR* d = ::opendir(dir.c_str())) {
        // The directory is scanned only when the exact spelling cannot be opened. If several names
        // differ only in case, the first one readdir returns wins, and that order is not defined.
        while (dirent* e = ::readdir(d)) {
            if (plat::equal_nocase(e->d_name, name)) {
                found = dir + "/" + e->d_name;
                break;
            }
        }
        ::closedir(d);
    }
    return found;
}

std::optional<std::string> read_database(const std::string& dir, const std::string& name) {
    // An empty directory would otherwise turn into "/HOSTS", a path at the root of the file
    // system.
    if (dir.empty()) return std::nullopt;
    std::string path = find_file_nocase(dir, name);
    if (path.empty()) return std::nullopt;
    // Opened at its end so that tellg gives the size; the seek back to 0 must come before the
    // read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    // Sized by the file (up to the limit), so a lookup in a small file stays small.
    const std::streamoff size = in.tellg();
    in.seekg(0);
    if (size < 0 || !in) return std::nullopt;
    std::string text(std::min(static_cast<std::size_t>(size), kDatabaseFileLimit), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // The file can shrink between taking its size and reading it, so the text is cut to what was
    // really read, leaving no zero bytes at its end.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

// The prefix picks the base: "0x1F" is 31, "010" is 8, and a lone "0" stays decimal. Empty text, a
// stray character or a value above max gives nothing.
std::optional<std::uint32_t> parse_number(std::string_view part, std::uint64_t max) {
    if (part.empty()) return std::nullopt;
    int base = 10;
    std::size_t i = 0;
    if (part.size() > 1 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        i = 2;
        if (i == part.size()) return std::nullopt;
    } else if (part.size() > 1 && part[0] == '0') {
        base = 8;
        i = 1;
    }
    std::uint64_t value = 0;
    for (; i < part.size(); ++i) {
        char c = plat::ascii_lower(part[i]);
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            return std::nullopt;
        }
        // Refuses a digit the base does not have, such as the 8 in "08" or the a in "1a".
        if (digit >= base) return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        // Checked after each digit, so value is at most max before the next multiplication. With
        // the limits used here, 0xFFFFFFFF at most, the 64-bit sum cannot overflow however long
        // the text is.
        if (value > max) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

bool plain_dotted_quad(std::string_view name) {
    int dots = 0;
    for (char c : name) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return dots == 3;
}

// Keeps the order in which addresses first appear, so the resolver's or the file's preference
// survives.
template <typename Address>
void add_unique(std::vector<Address>& list, const Address& address) {
    for (const Address& a : list) {
        if (a == address) return;
    }
    list.push_back(address);
}

Lookup<HostEnt> system_host_by_name(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    // wsa_from_gai also receives errno, so it is cleared first to keep an older error from being
    // taken for this call's.
    errno = 0;
    int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (rc != 0) return {std::nullopt, wsa_from_gai(rc, errno)};
    HostEnt host;
    // getaddrinfo puts the canonical name in the first entry only; without one, the name asked for
    // is used.
    host.name = (list && list->ai_canonname) ? list->ai_canonname : name;
    for (addrinfo* p = list; p; p = p->ai_next) {
        if (p->ai_family == AF_INET && p->ai_addr) {
            add_unique(host.addresses, reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
        } else if (p->ai_family == AF_INET6 && p->ai_addr) {
            In6Addr a{};
            std::memcpy(a.data(), &reinterpret_cast<sockaddr_in6*>(p->ai_addr)->sin6_addr,
                        a.size());
            add_unique(host.addresses6, a);
        }
    }
    ::freeaddrinfo(list);
    // The resolver answered, but with no IPv4 or IPv6 address, so this is "no data" and not "host
    // not found".
    if (host.addresses.empty() && host.addresses6.empty()) return {std::nullopt, kNoData};
    return {host, 0};
}

Lookup<HostEnt> system_host_by_addr(const SockAddrIn& address) {
    sockaddr_storage storage{};
    // The length passed to getnameinfo must match the family, so the IPv6 branch replaces it.
    socklen_t length = sizeof(sockaddr_in);
    if (address.family == AF_INET6_) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&storage);
        sa->sin6_family = AF_INET6;
        std::memcpy(&sa->sin6_addr, address.addr6.data(), address.addr6.size());
        length = sizeof(sockaddr_in6);
    } else {
        auto* sa = reinterpret_cast<sockaddr_in*>(&storage);
        sa->sin_family = AF_INET;
        sa->sin_addr.s_addr = address.addr;
    }
    std::array<char, NI_MAXHOST> name{};
    errno = 0;
    // NI_NAMEREQD makes an address without a name fail; without it the numeric address would come
    // back as if it were a host name.
    int rc = ::getnameinfo(reinterpret_cast<sockaddr*>(&storage), length, name.data(),
                           static_cast<socklen_t>(name.size()), nullptr, 0, NI_NAMEREQD);
    if (rc != 0) return {std::nullopt, wsa_from_gai(rc, errno)};
    return {address_entry(name.data(), address), 0};
}

std::optional<int> system_service(const std::string& name, const std::string& proto) {
    // The system's database compares with case, so the spelling given is tried first and then the
    // lower-case one. An empty proto becomes a null pointer, which matches any protocol.
    for (const std::string& n : {name, plat::ascii_lower(name)}) {
        servent entry{};
        servent* result = nullptr;
        std::array<char, 4096> buffer{};
        std::string p = plat::ascii_lower(proto);
        ::getservbyname_r(n.c_str(), p.empty() ? nullptr : p.c_str(), &entry, buffer.data(),
                          buffer.size(), &result);
        // s_port holds the port in network byte order, while callers get host order.
        if (result) return ntohs(static_cast<std::uint16_t>(result->s_port));
    }
    return std::nullopt;
}

std::optional<int> system_protocol(const std::string& name) {
    for (const std::string& n : {name, plat::ascii_lower(name)}) {
        protoent entry{};
        protoent* result = nullptr;
        std::array<char, 4096> buffer{};
        ::getprotobyname_r(n.c_str(), &entry, buffer.data(), buffer.size(), &result);
        // Unlike a port, p_proto is already in host byte order.
        if (result) return result->p_proto;
    }
    return std::nullopt;
}

}  // namespace

HostEnt address_entry(std::string name, const SockAddrIn& address) {
    HostEnt host{std::move(name), {}, {}};
    if (address.family == AF_INET6_)
        host.addresses6.push_back(address.addr6);
    else
        host.addresses.push_back(address.addr);
    return host;
}

ResolverConfig current_resolver_config() {
    ResolverConfig config;
    config.stack_dir = plat::windows_dir();
    const char* mode = std::getenv("KORVO_RESOLVER");
    config.files_only = mode && plat::equal_nocase(mode, "hosts");
    constexpr std::string_view kDnsPrefix = "dns:";
    // This prefix is compared with case, unlike "hosts" above. An unset variable or any other
    // value leaves both settings at their defaults, which selects the system's resolver.
    if (mode && std::string_view(mode).substr(0, kDnsPrefix.size()) == kDnsPrefix) {
        config.dns_server = std::string(mode + kDnsPrefix.size());
    }
    return config;
}

// Reads to the end of the text, since the callback never stops the walk: a name on several lines
// collects the addresses of all of them, IPv4 and IPv6 in separate lists.
std::optional<HostEnt> hosts_find_name(std::string_view text, std::string_view name) {
    std::optional<HostEnt> host;
    for_each_record(text, [&](const std::vector<std::string_view>& f) {
        std::optional<std::uint32_t> address = ipv4_field(f[0]);
        std::optional<In6Addr> address6 =
            address ? std::nullopt : inet_pton6(std::string(f[0].substr(0, kAddressText)));
        if ((!address && !address6) || f.size() < 2) return false;
        for (std::size_t i = 1; i < f.size(); ++i) {
            if (!plat::equal_nocase(f[i], name)) continue;
            // The first matching line gives the entry its name, taken from that line's second
            // field even when an alias matched. Later lines add only addresses.
            if (!host) host = HostEnt{std::string(f[1]), {}, {}};
            if (address) add_unique(host->addresses, *address);
            if (address6) add_unique(host->addresses6, *address6);
            // One match per line is enough; the remaining aliases would only repeat the same
            // address.
            break;
        }
        return false;
    });
    return host;
}

std::optional<HostEnt> hosts_find_addr(std::string_view text, std::uint32_t address) {
    SockAddrIn a;
    // The family keeps its default, which must not be AF_INET6_, or the overload would compare the
    // wrong address field.
    a.addr = address;
    return hosts_find_addr(text, a);
}

// Stops at the first line with the address, unlike the search by name. The result carries that
// line's first name and the address asked for; its aliases are left out.
std::optional<HostEnt> hosts_find_addr(std::string_view text, const SockAddrIn& address) {
    const bool v6 = address.family == AF_INET6_;
    std::optional<HostEnt> host;
    for_each_record(text, [&](const std::vector<std::string_view>& f) {
        if (f.size() < 2) return false;
        if (v6) {
            std::optional<In6Addr> a = inet_pton6(std::string(f[0].substr(0, kAddressText)));
            if (!a || *a != address.addr6) return false;
        } else {
            std::optional<std::uint32_t> a = ipv4_field(f[0]);
            if (!a || *a != address.addr) return false;
        }
        host = address_entry(std::string(f[1]), address);
        return true;
    });
    return host;
}

// A record is name, port/protocol, then aliases from the third field on. A line that does not fit
// is passed over, and the search goes on to later lines.
std::optional<int> services_find(std::string_view text, std::string_view name,
                                 std::string_view proto) {
    std::optional<int> port;
    for_each_record(text, [&](const std::vector<std::string_view>& f) {
        if (f.size() < 2) return false;
        std::size_t slash = f[1].find('/');
        if (slash == std::string_view::npos) return false;
        if (!proto.empty() && !plat::equal_nocase(f[1].substr(slash + 1), proto)) return false;
        bool named = plat::equal_nocase(f[0], name);
        for (std::size_t i = 2; i < f.size() && !named; ++i)
            named = plat::equal_nocase(f[i], name);
        if (!named) return false;
        std::string_view digits = f[1].substr(0, slash);
        // A leading zero is refused because parse_number would read it as octal or hex; this also
        // rules out port 0.
        if (digits.empty() || digits.size() > 5 || digits[0] == '0') return false;
        std::optional<std::uint32_t> value = parse_number(digits, 65535);
        if (!value) return false;
        port = static_cast<int>(*value);
        return true;
    });
    return port;
}

std::optional<int> protocols_find(std::string_view text, std::string_view name) {
    std::optional<int> number;
    for_each_record(text, [&](const std::vector<std::string_view>& f) {
        if (f.size() < 2) return false;
        bool named = plat::equal_nocase(f[0], name);
        for (std::size_t i = 2; i < f.size() && !named; ++i)
            named = plat::equal_nocase(f[i], name);
        if (!named) return false;
        std::string_view digits = f[1];
        // Keeps octal and hex forms out as in services_find, but a lone "0" is a valid protocol
        // number.
        if (digits.size() > 1 && digits[0] == '0') return false;
        std::optional<std::uint32_t> value = parse_number(digits, 255);
        if (!value) return false;
        number = static_cast<int>(*value);
        return true;
    });
    return number;
}

// Each part but the last fills one byte from the top, and the last fills the rest. "1.2.3" gives 1
// << 24, 2 << 16 and a last part of up to 65535, so the result is 1.2.0.3.
std::optional<std::uint32_t> parse_dotted(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        // When no dot is left, dot - start is a huge count that substr cuts to the end of the
        // text. Empty text gives one empty part, which parse_number refuses.
        parts.push_back(text.substr(start, dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() > 4) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::optional<std::uint32_t> byte = parse_number(parts[i], 255);
        if (!byte) return std::nullopt;
        value |= *byte << (24 - 8 * i);
    }
    // The last part fills the bytes that remain ("127.1" is 127.0.0.1).
    std::uint64_t last_max =
        parts.size() == 1 ? 0xFFFFFFFFull : (1ull << (8 * (5 - parts.size()))) - 1;
    std::optional<std::uint32_t> last = parse_number(parts.back(), last_max);
    if (!last) return std::nullopt;
    value |= *last;
    return htonl(value);
}

Lookup<HostEnt> dns_query_addresses(const std::string& server, const std::string& name) {
    // AAAA and A: either one makes an answer; a failure for now of either is no answer yet.
    Lookup<HostEnt> v4 = dns_query_a(server, name);
    // "Host not found" holds for the name whatever the record type, so the second query is spared.
    if (v4.error == kHostNotFound) return v4;
    Lookup<HostEnt> v6 = dns_query_aaaa(server, name);
    // Passing means a failure other than a definite "no such record". If A fails this way and AAAA
    // says no data, the A error is returned, so that the caller does not take a temporary failure
    // for a final answer. If AAAA has addresses, they are returned alone.
    const bool v4_passing = !v4.value && v4.error != kNoData;
    const bool v6_passing = !v6.value && v6.error != kNoData && v6.error != kHostNotFound;
    if (v4_passing && !v6.value) return v4;
    if (v6_passing && !v4.value) return v6;
    if (!v4.value && !v6.value) return v4;
    // The A answer supplies the name when there is one; otherwise the name comes from the AAAA
    // answer.
    HostEnt host = v4.value ? *v4.value : HostEnt{v6.value->name, {}, {}};
    if (v6.value) host.addresses6 = v6.value->addresses6;
    return {host, 0};
}

std::optional<std::string> ascii_domain(const std::string& name) {
    // An ASCII name skips the IDNA check altogether, so its characters are not validated here.
    if (std::all_of(name.begin(), name.end(), [](char c) { return (c & 0x80) == 0; })) return name;
    char* converted = nullptr;
    // Nontransitional processing keeps letters such as the German sharp s distinct instead of
    // mapping it to "ss". The library allocates the result, which is copied before idn2_free.
    if (idn2_to_ascii_8z(name.c_str(), &converted, IDN2_NONTRANSITIONAL) != IDN2_OK) {
        return std::nullopt;
    }
    std::string out(converted);
    idn2_free(converted);
    return out;
}

Lookup<HostEnt> lookup_host_by_name(const ResolverConfig& config, const std::string& given) {
    // The limit applies to the name as given, in bytes, before the conversion can change its
    // length.
    if (given.empty() || given.size() > kNameLimit) return {std::nullopt, kHostNotFound};
    // A name in U-labels is looked for in its A-label form; one that has none does not exist.
    const std::optional<std::string> ascii = ascii_domain(given);
    if (!ascii) return {std::nullopt, kHostNotFound};
    const std::string& name = *ascii;
    if (plain_dotted_quad(name)) {
        if (std::optional<std::uint32_t> a = parse_dotted(name)) return {HostEnt{name, {*a}}, 0};
    }
    if (auto text = read_database(config.stack_dir, "HOSTS")) {
        if (auto host = hosts_find_name(*text, name)) return {host, 0};
    }
    if (!config.dns_server.empty()) return dns_query_addresses(config.dns_server, name);
    if (!config.files_only) return system_host_by_name(name);
    // Reached only with files_only set and no name server configured.
    if (auto text = read_database(config.etc_dir, "hosts")) {
        if (auto host = hosts_find_name(*text, name)) return {host, 0};
    }
    return {std::nullopt, kHostNotFound};
}

Lookup<HostEnt> lookup_host_by_addr(const ResolverConfig& config, const SockAddrIn& address) {
    if (auto text = read_database(config.stack_dir, "HOSTS")) {
        if (auto host = hosts_find_addr(*text, address)) return {host, 0};
    }
    // As in the search by name, the HOSTS file can override the name server, but a failed query
    // does not fall back to the system's resolver.
    if (!config.dns_server.empty()) return dns_query_ptr(config.dns_server, address);
    if (!config.files_only) return system_host_by_addr(address);
    if (auto text = read_database(config.etc_dir, "hosts")) {
        if (auto host = hosts_find_addr(*text, address)) return {host, 0};
    }
    return {std::nullopt, kHostNotFound};
}

Lookup<std::vector<MxRecord>> lookup_mx(const ResolverConfig& config, const std::string& given) {
    if (given.empty() || given.size() > kNameLimit) return {std::nullopt, kHostNotFound};
    const std::optional<std::string> ascii = ascii_domain(given);
    if (!ascii) return {std::nullopt, kHostNotFound};
    const std::string& domain = *ascii;
    // The stack's own files hold no mail exchangers: without a name server there are none.
    if (config.files_only) return {std::vector<MxRecord>{}, 0};
    // dns_server is empty here when no server was configured, so the query function has to cope
    // with that.
    return dns_query_mx(config.dns_server, domain);
}

// The name goes into the query as given, without the ascii_domain step that lookup_mx makes.
Lookup<std::vector<std::string>> lookup_txt(const ResolverConfig& config, const std::string& name) {
    if (name.empty() || name.size() > kNameLimit) return {std::nullopt, kHostNotFound};
    // The stack's own files hold no text records either.
    if (config.files_only) return {std::vector<std::string>{}, 0};
    return dns_query_txt(config.dns_server, name);
}

Lookup<int> lookup_service(const ResolverConfig& config, const std::string& name,
                           const std::string& proto) {
    // Services and protocols report "no data" for every failure, a bad name included, never "host
    // not found".
    if (name.empty() || name.size() > kNameLimit) return {std::nullopt, kNoData};
    if (auto text = read_database(config.stack_dir, "SERVICES")) {
        if (auto port = services_find(*text, name, proto)) return {port, 0};
    }
    // dns_server plays no part here: with a name server configured, services still come from the
    // system's database.
    if (!config.files_only) {
        if (auto port = system_service(name, proto)) return {port, 0};
        return {std::nullopt, kNoData};
    }
    if (auto text = read_database(config.etc_dir, "services")) {
        if (auto port = services_find(*text, name, proto)) return {port, 0};
    }
    return {std::nullopt, kNoData};
}

Lookup<int> lookup_protocol(const ResolverConfig& config, const std::string& name) {
    if (name.empty() || name.size() > kNameLimit) return {std::nullopt, kNoData};
    if (auto text = read_database(config.stack_dir, "PROTOCOL")) {
        if (auto number = protocols_find(*text, name)) return {number, 0};
    }
    // The same order as lookup_service: the system's answer is final, and etc_dir is read only
    // with files_only set.
    if (!config.files_only) {
        if (auto number = system_protocol(name)) return {number, 0};
        return {std::nullopt, kNoData};
    }
    if (auto text = read_database(config.etc_dir, "protocols")) {
        if (auto number = protocols_find(*text, name)) return {number, 0};
    }
    return {std::nullopt, kNoData};
}

}  // namespace ws::detail
