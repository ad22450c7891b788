// Every key of KORVO.INI in one table: its section, the kind and range of its value, its
// default and the programs that read it. The programs' readers take their defaults from it,
// and korvod --check and korvocfg check judge a configuration by it: an unknown key in a
// system section is named with the nearest known one, a value that does not parse is fatal
// for the programs that read the key and a warning for the others.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvo {

// The programs, as a set, that read a key.
enum KeyReader : unsigned {
    kReadByServer = 1,
    kReadByAgent = 2,
    kReadByClient = 4,
    kReadByAdmin = 8,
    kReadByAll = 15,
};

enum class KeyKind {
    text,     // any text
    number,   // a decimal integer within [min, max]
    address,  // an IPv4 address of four decimal numbers (or empty)
};

// A user section: any section whose name does not begin with "_".
inline constexpr std::string_view kUserSection = "";

struct ConfigKey {
    std::string_view section;  // "_GLOBAL", "_SMTP", "_MAIL", or kUserSection
    std::string_view name;
    KeyKind kind;
    std::int64_t min;
    std::int64_t max;
    std::string_view default_value;  // "" when the key has no default
    unsigned readers;                // KeyReader bits
};

std::span<const ConfigKey> config_keys();
// The key of that section (a user section for any name without "_"), names without case.
const ConfigKey* find_config_key(std::string_view section, std::string_view name);
// The default of a number key of the table.
int config_default(std::string_view section, std::string_view name);
// The number a key of the table holds in KORVO.INI, its default when the key is missing.
int config_int(std::string_view section, std::string_view name);

// Why a value does not parse for its key ("not a number", "out of range 1 to 65535"), or "".
std::string value_fault(const ConfigKey& key, std::string_view value);

struct ConfigFinding {
    bool fatal;            // the value cannot be used by the program that asked
    const ConfigKey* key;  // the key whose value is bad; nullptr for an unknown key
    std::string text;
};

// Judges the keys of the system sections and the numbers of the user sections of the
// KORVO.INI named by mail_config. A bad value is fatal when one of `reader`'s bits reads the
// key. One line of text each, naming the section and the key.
std::vector<ConfigFinding> check_config_keys(unsigned reader);
// The line of the first fatal finding of check_config_keys(reader), or "" when there is none.
std::string first_fatal_config(unsigned reader);

}  // namespace korvo
