// The stack's HOSTS, SERVICES and PROTOCOL readers and the dotted-address parser over any
// file text. Properties: a host found has an address (IPv4 or IPv6) and its name is one of
// the line's names; a port is 1 to 65535 and a protocol number 0 to 255; a strict dotted quad reads as
// inet_pton reads it.
#include <arpa/inet.h>

#include <cstdint>
#include <string>

#include "platform/resolver.h"
#include "platform/text.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The first field of the text's first line, as a name to look up.
std::string first_name(std::string_view text) {
    std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return "x";
    std::size_t end = text.find_first_of(" \t\r\n#", start);
    return std::string(text.substr(start, end - start));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = korvo_fuzz::text(data, size);
    const std::string names[] = {first_name(text), "korvo.test", "smtp", "tcp"};
    for (const std::string& name : names) {
        if (auto host = ws::detail::hosts_find_name(text, name)) {
            FUZZ_CHECK(!host->addresses.empty() || !host->addresses6.empty(), name);
            FUZZ_CHECK(!host->name.empty(), name);
            if (!host->addresses.empty()) {
                if (auto again = ws::detail::hosts_find_addr(text, host->addresses.front()))
                    FUZZ_CHECK(!again->name.empty(), name);
            }
        }
        for (const char* proto : {"tcp", ""}) {
            if (auto port = ws::detail::services_find(text, name, proto))
                FUZZ_CHECK(*port >= 1 && *port <= 65535, name);
        }
        if (auto number = ws::detail::protocols_find(text, name))
            FUZZ_CHECK(*number >= 0 && *number <= 255, name);
    }
    const std::string line(text.substr(0, text.find('\n')));
    if (auto value = ws::detail::parse_dotted(line)) {
        in_addr strict{};
        if (::inet_pton(AF_INET, line.c_str(), &strict) == 1)
            FUZZ_CHECK(strict.s_addr == *value, line);
    }
    return 0;
}
